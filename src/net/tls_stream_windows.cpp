// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "net/tls_stream.h"
namespace tv::net {
Result<std::unique_ptr<ByteStream>> dialTLSStream(const std::string&, const std::string&, std::chrono::milliseconds) { return Error("not built for Windows yet"); }
}  // namespace tv::net
