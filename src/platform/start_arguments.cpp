/*
 * Copies argv into a string list, then zeroes in place each argument after the program name that
 * mayCarryMeetingKey() picks out; the returned copies stay whole.
 */
#include "platform/start_arguments.h"
#include "core/invite_argument.h"

#include <cstring>

namespace kv {

QStringList takeStartArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc && argv[i]; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        arguments.append(arg);
        if (i > 0 && mayCarryMeetingKey(arg))
            std::memset(argv[i], 0, std::strlen(argv[i]));
    }
    return arguments;
}

} // namespace kv
