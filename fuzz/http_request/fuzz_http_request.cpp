// Feeds arbitrary bytes to the reference backend's request parser as if a client sent them.
// Besides not crashing (ASan, UBSan, leaks), a parsed head must keep the parser's promises:
// it ends at the first blank line, within the header limit, with a valid method and length,
// and nothing shorter than it parses as a complete head.
#include "http_request.h"

#include <cstdint>
#include <cstdlib>

using namespace kv::tools;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool hasControl(const QByteArray &text)
{
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the header limit, so that small inputs reach the limit's edges too.
    const qsizetype maxHeaderBlock = data[0] < 128 ? 16 + data[0] * 8 : kDefaultMaxHeaderBlock;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    const HttpHeadResult result = parseRequestHead(input, maxHeaderBlock);
    if (std::holds_alternative<HttpNeedMore>(result)) {
        check(input.size() < maxHeaderBlock);
        check(!input.contains("\r\n\r\n"));
    } else if (const auto *error = std::get_if<HttpParseError>(&result)) {
        check(error->status == 400 || error->status == 431 || error->status == 501);
        check(!error->why.isEmpty());
    } else {
        const HttpRequestHead &head = std::get<HttpRequestHead>(result);
        check(head.headLength >= 4 && head.headLength <= input.size() && head.headLength <= maxHeaderBlock);
        check(input.mid(head.headLength - 4, 4) == "\r\n\r\n");
        check(input.indexOf("\r\n\r\n") == head.headLength - 4);
        check(head.contentLength >= 0);
        check(isHttpToken(head.request.method));
        check(!head.request.target.isEmpty() && !hasControl(head.request.target)
              && !head.request.target.contains(' '));
        check(head.request.headers.size() <= kMaxHeaderCount);
        for (const auto &[name, value] : head.request.headers) {
            check(isHttpToken(name) && name == name.toLower());
            check(!hasControl(value));
        }
        check(!head.request.hasHeader("transfer-encoding"));
        // Nothing shorter is a complete head.
        check(std::holds_alternative<HttpNeedMore>(parseRequestHead(input.first(head.headLength - 1), maxHeaderBlock)));
    }
    // The query decoder takes any bytes.
    (void)parseFormQuery(input);
    return 0;
}
