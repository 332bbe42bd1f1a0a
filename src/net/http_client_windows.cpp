// PLACEHOLDER-WINDOWS: stands in until the Windows backend of this file is written; it only
// lets the Windows build link. Every function fails or does nothing.
#include "net/http_client.h"
namespace tv::net {
struct CancelToken::State {};
CancelToken::CancelToken() : state_(std::make_shared<State>()) {}
void CancelToken::cancel() const {}
bool CancelToken::cancelled() const { return false; }
std::optional<std::string> HttpReply::header(std::string_view) const { return std::nullopt; }
std::vector<std::string> HttpReply::headerValues(std::string_view) const { return {}; }
struct HttpClient::Pool {};
HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
HttpClient::~HttpClient() = default;
Result<HttpReply> HttpClient::send(const HttpRequestSpec&) const { return Error("not built for Windows yet"); }
void initHttpClient() {}
}  // namespace tv::net
