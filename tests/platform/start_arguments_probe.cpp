// Takes its arguments as the program does, then prints its own command line as other users
// see it (/proc/self/cmdline, NULs as "|") and, on a second line, what it took.
#include "platform/start_arguments.h"

#include <QFile>
#include <cstdio>

int main(int argc, char *argv[])
{
    const QStringList taken = kv::takeStartArguments(argc, argv);
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return 1;
    std::printf("%s\n%s\n", cmdline.readAll().replace('\0', '|').constData(), taken.join(u'|').toUtf8().constData());
    return 0;
}
