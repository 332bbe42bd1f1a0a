/*
 * Asks the update mirrors for a descriptor, checks it and decides whether it offers this program a
 * newer build. For each mirror checkUpdate fetches the descriptor and then its ".sig", verifies
 * the signature over the raw bytes, and only then parses them. The first mirror that passes every
 * step ends the search, even when its build is not newer. Any failure moves on to the next mirror,
 * so the caller gets a result with Available false rather than an error. startUpdate is separate:
 * it starts the given pipeline once the progress record is claimed.
 */
#include "update/check.h"

#include <cctype>
#include <cstdint>
#include <thread>

#include "base/settings.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "update/platform.h"
#include "update/signature.h"

namespace tv {
namespace {

// A descriptor is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxDescriptorBytes = 64 * 1024;

// A missing or null key counts as success and leaves out at its default, so required fields need
// their own check afterwards. False means the key is there with the wrong type.
template <class T>
bool take(const Json& doc, const char* key, T& out, bool (Json::*isType)() const) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!((*it).*isType)()) return false;
  out = it->get<T>();
  return true;
}

bool isHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    // The cast matters: isxdigit is undefined for a negative char, which a byte above 127 can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Integers only, and within 64 bits (a larger unsigned number is not a valid build or size).
bool takeInt(const Json& doc, const char* key, std::int64_t& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    // Without this test 9223372036854775808, one above INT64_MAX, would turn negative in the cast.
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(it->get<std::uint64_t>());
    return true;
  }
  // Negative integers get this far and are accepted here; a number such as 1.0 is a float and is
  // refused.
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

// One bounded GET; the body of a 200 answer, else nullopt.
std::optional<std::string> fetch(const net::HttpClient& client, const std::string& url) {
  net::HttpRequestSpec r;
  r.url = url;
  // One byte above the limit, so a body cut off at this cap still fails the size test below: 65536
  // bytes pass, 65537 do not.
  r.maxBodyBytes = kMaxDescriptorBytes + 1;
  auto reply = client.send(r);
  if (!reply || reply->status != 200 || reply->body.size() > kMaxDescriptorBytes) {
    return std::nullopt;
  }
  return std::move(reply->body);
}

}  // namespace

// The package fields DebURL, DebSHA256 and DebSize are left out of the answer as well. Absent
// notes become null, while an empty list stays an empty array.
OrderedJson UpdateInfo::toJson() const {
  OrderedJson j;
  j["available"] = Available;
  j["version"] = Version;
  j["build"] = Build;
  j["url"] = URL;
  j["gzUrl"] = GzURL;
  j["sha256"] = SHA256;
  j["size"] = Size;
  j["notes"] = Notes ? OrderedJson(*Notes) : OrderedJson(nullptr);
  j["current"] = Current;
  return j;
}

// Checks form, not origin: the caller must have verified the signature over the same text first.
// Unknown keys are ignored.
std::optional<UpdateInfo> parseDescriptor(std::string_view text) {
  auto doc = parseJson(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  UpdateInfo d;
  if (!takeInt(*doc, "build", d.Build) || !takeInt(*doc, "size", d.Size) ||
      !take(*doc, "version", d.Version, &Json::is_string) ||
      !take(*doc, "url", d.URL, &Json::is_string) ||
      !take(*doc, "gzUrl", d.GzURL, &Json::is_string) ||
      !take(*doc, "sha256", d.SHA256, &Json::is_string) ||
      !take(*doc, "debUrl", d.DebURL, &Json::is_string) ||
      !take(*doc, "debSha256", d.DebSHA256, &Json::is_string) ||
      !takeInt(*doc, "debSize", d.DebSize)) {
    return std::nullopt;
  }
  if (auto it = doc->find("notes"); it != doc->end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    std::vector<std::string> notes;
    for (const auto& n : *it) {
      // One entry that is not a string rejects the whole descriptor, not just that note.
      if (!n.is_string()) return std::nullopt;
      notes.push_back(n.get<std::string>());
    }
    d.Notes = std::move(notes);
  }
  // Without a hash and a size the download could not be checked, so such a descriptor offers
  // nothing.
  if (d.Build <= 0 || d.Size <= 0 || !isHex64(d.SHA256)) return std::nullopt;
  // The same holds for the package; a descriptor naming one it cannot check is broken as a whole.
  if (!d.DebURL.empty() && (d.DebSize <= 0 || !isHex64(d.DebSHA256))) return std::nullopt;
  return d;
}

// An equal build is no update: with appBuild 12, build 12 gives false and 13 goes on to the links.
// A packaged program needs DebURL and ignores the other two; a plain one needs URL or GzURL.
bool offersUpdate(const UpdateInfo& info, bool packaged) {
  if (info.Build <= appBuild) return false;
  return packaged ? !info.DebURL.empty() : !info.URL.empty() || !info.GzURL.empty();
}

// With no mirrors, or none that passes, the result holds just Current and the defaults.
UpdateInfo checkUpdate(const UpdateSource& source) {
  UpdateInfo result;
  result.Current = appVersion;
  net::HttpClientOptions o;
  o.timeout = source.checkTimeout;
  o.extraCAPem = source.extraCAPem;
  const net::HttpClient client(o);
  const std::string path = std::string("/") + descriptorName();
  for (const auto& mirror : source.mirrors) {
    const std::string address = mirrorAddress(mirror, path);
    auto body = fetch(client, address);
    // An unreachable mirror is skipped without a log line; a missing signature is logged like a
    // wrong one.
    if (!body) continue;
    auto sig = fetch(client, address + ".sig");
    if (!sig || !verifyDescriptorSignature(*body, *sig, source.publicKey)) {
      updLog("امضای فایل نسخهٔ میرر %s معتبر نیست؛ از این میرر صرفنظر شد", mirror);
      continue;
    }
    auto d = parseDescriptor(*body);
    // Correctly signed but malformed: result is still untouched, so the next mirror starts clean.
    if (!d) continue;
    result = std::move(*d);
    // Set again because the assignment above replaced the whole struct, and parseDescriptor leaves
    // Current empty.
    result.Current = appVersion;
    result.Available = offersUpdate(result, source.packaged);
    // The same bytes the signature was verified over; JSON written anew from the fields would no
    // longer match it.
    result.Descriptor = std::move(*body);
    result.Signature = std::move(*sig);
    break;
  }
  return result;
}

bool startUpdate(UpdateProgress& progress, const UpdateInfo& info,
                 std::function<void(UpdateInfo)> pipeline) {
  // Claiming comes before the thread starts, so of two requests in a row the second is turned away
  // even if the first pipeline has not begun to run.
  if (!progress.begin()) return false;
  // The thread holds its own copies of pipeline and info, so the caller's may go away. Being
  // detached, it is never joined: whatever pipeline refers to must outlive the run.
  std::thread(std::move(pipeline), info).detach();
  return true;
}

}  // namespace tv
