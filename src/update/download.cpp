#include "update/download.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/fs.h"
#include "base/trim.h"
#include "base/user_errors.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "proxy/url.h"
#include "update/part_file.h"

namespace tv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSegments = 6;
constexpr std::size_t kSegmentBuffer = 64 * 1024;
constexpr std::size_t kStreamBuffer = 128 * 1024;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

net::HttpClientOptions clientOptions(const UpdateSource& s, int connectMs, int tlsMs, int headersMs,
                                     std::size_t buffer) {
  net::HttpClientOptions o;
  o.connectTimeout = milliseconds(connectMs);
  o.tlsHandshakeTimeout = milliseconds(tlsMs);
  o.responseHeaderTimeout = milliseconds(headersMs);
  o.readBufferBytes = buffer;
  o.extraCAPem = s.extraCAPem;
  return o;
}

// The probe and the segments give up on a slow mirror early; the single stream is patient.
net::HttpClientOptions segmentOptions(const UpdateSource& s) {
  return clientOptions(s, 3000, 4000, 8000, kSegmentBuffer);
}

net::HttpClientOptions streamOptions(const UpdateSource& s) {
  return clientOptions(s, 30000, 30000, 60000, kStreamBuffer);
}

std::optional<std::int64_t> parseInt64(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::int64_t contentLength(const net::HttpReply& r) {
  auto v = parseInt64(trimSpace(r.header("content-length").value_or("")));
  return v && *v > 0 ? *v : 0;
}

// "bytes FIRST-LAST/TOTAL" of a 206 reply; total is -1 for "*".
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = -1;
};

std::optional<ContentRange> contentRange(const net::HttpReply& r) {
  const auto header = r.header("content-range");
  if (!header) return std::nullopt;
  std::string_view v = trimSpace(*header);
  constexpr std::string_view unit = "bytes ";
  if (v.substr(0, unit.size()) != unit) return std::nullopt;
  v.remove_prefix(unit.size());
  const auto dash = v.find('-');
  const auto slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return std::nullopt;
  }
  const auto first = parseInt64(v.substr(0, dash));
  const auto last = parseInt64(v.substr(dash + 1, slash - dash - 1));
  const std::string_view totalText = v.substr(slash + 1);
  const auto total = totalText == "*" ? std::optional<std::int64_t>(-1) : parseInt64(totalText);
  if (!first || !last || !total || *first < 0 || *last < *first) return std::nullopt;
  if (*total >= 0 && *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// Whether a 206 reply carries exactly the range asked for, of a file of total bytes.
bool isRange(const net::HttpReply& r, std::int64_t first, std::int64_t last, std::int64_t total) {
  const auto range = contentRange(r);
  return range && range->first == first && range->last == last && range->total == total;
}

Error wrongRange(const net::HttpReply& r, const std::string& asked) {
  return errorf("بازهٔ پاسخ میرر %q با بازهٔ درخواستی %q یکی نیست",
                r.header("content-range").value_or(""), asked);
}

Error wrongSize(std::int64_t claimed, std::int64_t expected) {
  return userError(ErrorKind::MirrorWrongSize, claimed, expected);
}

Error tooLarge(std::int64_t claimed) {
  return errorf("اندازهٔ فایل روی میرر (%d بایت) بیش از حد است", claimed);
}

// The most bytes the file may have.
std::int64_t sizeLimit(const UpdateSource& s, ExpectedSize e) {
  return e.bytes > 0 ? std::min(e.bytes, s.maxFileBytes) : s.maxFileBytes;
}

// The exact size, or 0 when only a bound is known.
std::int64_t exactSize(ExpectedSize e) { return e.exact && e.bytes > 0 ? e.bytes : 0; }

// Why a mirror's claim of n bytes cannot be the file, if it cannot.
std::optional<Error> refuseClaim(const UpdateSource& s, ExpectedSize e, std::int64_t n) {
  if (const std::int64_t exact = exactSize(e); exact > 0 && n != exact) return wrongSize(n, exact);
  if (n > sizeLimit(s, e)) return tooLarge(n);
  return std::nullopt;
}

Error incomplete(std::int64_t got, std::int64_t want) {
  return errorf("دانلود ناقص ماند: %d از %d بایت", got, want);
}

// Moves the finished work file into place.
Status finishPart(const std::string& part, const std::string& dest) {
  removeFile(dest);
  std::error_code ec;
  std::filesystem::rename(part, dest, ec);
  if (ec) return Error(sprintf("rename %s: %s", part, ec.message()));
  return {};
}

// Cancels a download when no bytes have arrived for longer than the limit; looks every interval
// and ends with the download.
class StallWatchdog {
 public:
  StallWatchdog(const UpdateSource& s, net::CancelToken token,
                const std::atomic<std::int64_t>& lastProgress)
      : thread_([this, limit = s.stallLimit, every = s.watchInterval, token, &lastProgress] {
          std::unique_lock lock(mu_);
          while (!cv_.wait_for(lock, every, [this] { return stopped_; })) {
            const auto idle = std::chrono::nanoseconds(nowNs() - lastProgress.load());
            if (idle > limit) {
              token.cancel();
              return;
            }
          }
        }) {}
  ~StallWatchdog() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread thread_;  // last: starts after the members above exist
};

// What the segments of one download share.
struct Segmented {
  UpdateProgress& progress;
  const net::HttpClient& client;
  const std::string& address;
  PartFile& file;
  std::int64_t size;
  Clock::time_point start;
  net::CancelToken cancel;
  std::atomic<std::int64_t> received{0};
  std::atomic<std::int64_t> lastProgress{nowNs()};
};

Status fetchSegment(Segmented& s, std::int64_t from, std::int64_t to) {
  net::HttpRequestSpec r;
  r.url = s.address;
  r.range = sprintf("%d-%d", from, to);
  r.cancel = s.cancel;
  // A mirror that sends more than the range gets no say over the rest of the file.
  r.maxBodyBytes = static_cast<std::size_t>(to - from + 1);
  r.onHeaders = [&](const net::HttpReply& head) {
    return head.status == 206 && isRange(head, from, to, s.size);
  };
  std::int64_t offset = from;
  std::optional<Error> writeError;
  r.onBody = [&](std::string_view piece) {
    if (Status w = s.file.writeAt(offset, piece); !w) {
      writeError = w.error();
      return false;
    }
    offset += static_cast<std::int64_t>(piece.size());
    const std::int64_t got = s.received.fetch_add(static_cast<std::int64_t>(piece.size())) +
                             static_cast<std::int64_t>(piece.size());
    s.lastProgress.store(nowNs());
    const double secs = secondsSince(s.start);
    s.progress.update([&](UpdateProgressData& d) {
      d.got = got;
      if (secs > 0) d.speed = static_cast<std::int64_t>(static_cast<double>(got) / secs);
      d.percent = static_cast<int>(got * 100 / s.size);
    });
    return true;
  };
  auto reply = s.client.send(r);
  if (writeError) return *writeError;
  if (!reply) return reply.error();
  if (reply->status != 206) return errorf("وضعیت %d", reply->status);
  if (!isRange(*reply, from, to, s.size)) {
    return wrongRange(*reply, sprintf("bytes %d-%d/%d", from, to, s.size));
  }
  // A body that ends before the range does would leave a hole of zeros in the file.
  if (offset != to + 1) return incomplete(offset - from, to - from + 1);
  return {};
}

// "/" and the characters a path may hold as they are; everything else percent-escaped, so that
// nothing of the path can become a query, a fragment or another host.
std::string escapePath(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  if (path.empty() || path.front() != '/') out += '/';
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string urlPath(const std::string& fileURL) {
  if (auto u = url::parse(fileURL); u && !u->path.empty()) return escapePath(u->path);
  const auto scheme = fileURL.find("://");
  if (scheme == std::string::npos) return escapePath(fileURL);
  const auto slash = fileURL.find('/', scheme + 3);
  if (slash == std::string::npos) return escapePath(fileURL);
  std::string_view rest(fileURL);
  rest.remove_prefix(slash);
  return escapePath(rest.substr(0, rest.find_first_of("?#")));
}

std::vector<std::pair<std::int64_t, std::int64_t>> segmentBounds(std::int64_t size, int n) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  const std::int64_t chunk = size / n;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(chunk * i, i == n - 1 ? size - 1 : chunk * (i + 1) - 1);
  }
  return out;
}

RangeProbe rangeProbe(const UpdateSource& source, const std::string& address) {
  const net::HttpClient client(segmentOptions(source));
  net::HttpRequestSpec r;
  r.url = address;
  r.range = "0-0";
  r.maxBodyBytes = 16;
  auto reply = client.send(r);
  if (!reply) return {};
  if (reply->status == 206) {
    // Ranges are used only from a mirror that answers them as asked.
    const auto range = contentRange(*reply);
    if (range && range->first == 0 && range->last == 0 && range->total > 0) {
      return {range->total, true};
    }
    return {};
  }
  if (reply->status == 200) {
    if (const std::int64_t n = contentLength(*reply); n > 0) return {n, false};
  }
  return {};
}

Status segmentedDownload(const UpdateSource& source, UpdateProgress& progress,
                         const std::string& address, const std::string& dest, ExpectedSize size,
                         int n) {
  const RangeProbe probe = rangeProbe(source, address);
  // Below one byte per segment the ranges would be empty; one stream does the job then.
  if (!probe.ranges || probe.size < n || n <= 1) {
    return downloadProgress(source, progress, address, dest, size);
  }
  // Nothing is allocated for a size the signed descriptor does not allow.
  if (auto refused = refuseClaim(source, size, probe.size)) return *refused;
  progress.update([&](UpdateProgressData& d) {
    d.total = probe.size;
    d.got = 0;
    d.percent = 0;
    d.speed = 0;
  });
  const std::string part = dest + ".part";
  auto file = PartFile::open(part, PartFile::Mode::Truncate);
  if (!file) return file.error();
  if (Status sized = (*file)->resize(probe.size); !sized) {
    (void)(*file)->close();
    removeFile(part);
    return sized;
  }
  const net::HttpClient client(segmentOptions(source));
  Segmented s{progress, client, address, **file, probe.size, Clock::now(), net::CancelToken()};
  std::optional<Error> failure;
  {
    StallWatchdog watchdog(source, s.cancel, s.lastProgress);
    std::mutex errMu;
    std::vector<std::thread> workers;
    for (const auto& [from, to] : segmentBounds(probe.size, n)) {
      workers.emplace_back([&, from = from, to = to] {
        Status st = fetchSegment(s, from, to);
        if (st) return;
        {
          std::lock_guard lock(errMu);
          if (!failure) failure = st.error();
        }
        s.cancel.cancel();
      });
    }
    for (auto& w : workers) w.join();
  }
  s.cancel.cancel();
  Status closed = (*file)->close();
  if (failure || !closed) {
    removeFile(part);
    return failure ? *failure : closed.error();
  }
  return finishPart(part, dest);
}

Status downloadProgress(const UpdateSource& source, UpdateProgress& progress,
                        const std::string& address, const std::string& dest, ExpectedSize size) {
  const std::string part = dest + ".part";
  const std::int64_t limit = sizeLimit(source, size);
  const std::int64_t exact = exactSize(size);
  std::int64_t have = static_cast<std::int64_t>(fileSize(part).value_or(0));
  if (have > limit) have = 0;  // more than the file can have: no resuming it
  const net::HttpClient client(streamOptions(source));
  net::CancelToken cancel;
  std::atomic<std::int64_t> lastProgress{nowNs()};
  std::optional<StallWatchdog> watchdog;
  std::unique_ptr<PartFile> file;
  std::optional<Error> failure;
  std::int64_t base = 0;  // bytes of the work file this stream continues
  std::int64_t total = 0;  // the file's size; 0 while unknown
  std::int64_t received = 0;
  bool complete = false;  // 416: nothing is left to send
  Clock::time_point start;

  // Decides, from the reply's head, whether its body is the file, its rest, or no good.
  const auto begin = [&](const net::HttpReply& head) -> bool {
    if (head.status == 416 && have > 0) {
      // Only a work file of the whole size is the file; a mirror that has less is wrong.
      if (exact > 0 && have != exact) {
        failure = errorf("وضعیت %d", head.status);
        return false;
      }
      complete = true;
      return false;
    }
    if (head.status == 206 && have > 0) {
      // Only a continuation from exactly where the work file ends to the end of the file is one.
      const auto range = contentRange(head);
      if (!range || range->first != have || range->total <= 0 || range->last != range->total - 1) {
        failure = wrongRange(head, exact > 0 ? sprintf("bytes %d-%d/%d", have, exact - 1, exact)
                                             : sprintf("bytes %d-", have));
        return false;
      }
      if (auto refused = refuseClaim(source, size, range->total)) {
        failure = *refused;
        return false;
      }
      base = have;
      total = range->total;
      updLog("ادامهٔ دانلود از %d مگابایت", have / 1048576);
    } else if (head.status == 200) {
      base = 0;
      total = contentLength(head);
      if (total > 0) {
        if (auto refused = refuseClaim(source, size, total)) {
          failure = *refused;
          return false;
        }
      }
    } else {
      failure = errorf("وضعیت %d", head.status);
      return false;
    }
    if (exact > 0) total = exact;
    auto f = PartFile::open(part, base > 0 ? PartFile::Mode::Append : PartFile::Mode::Truncate);
    if (!f) {
      failure = f.error();
      return false;
    }
    file = std::move(*f);
    progress.update([&](UpdateProgressData& d) { d.total = total; });
    lastProgress.store(nowNs());
    watchdog.emplace(source, cancel, lastProgress);
    start = Clock::now();
    return true;
  };

  net::HttpRequestSpec r;
  r.url = address;
  if (have > 0) r.range = sprintf("%d-", have);
  r.cancel = cancel;
  r.maxBodyBytes = static_cast<std::size_t>(limit + 1);
  r.onHeaders = begin;
  r.onBody = [&](std::string_view piece) {
    if (base + received + static_cast<std::int64_t>(piece.size()) > limit) {
      failure = tooLarge(base + received + static_cast<std::int64_t>(piece.size()));
      return false;
    }
    if (Status w = file->append(piece); !w) {
      failure = w.error();
      return false;
    }
    received += static_cast<std::int64_t>(piece.size());
    lastProgress.store(nowNs());
    const double secs = secondsSince(start);
    progress.update([&](UpdateProgressData& d) {
      d.got = base + received;
      if (secs > 0) d.speed = static_cast<std::int64_t>(static_cast<double>(received) / secs);
      if (total > 0) d.percent = static_cast<int>((base + received) * 100 / total);
    });
    return true;
  };
  auto reply = client.send(r);
  watchdog.reset();
  // No body came: begin() has not seen the head yet (an empty file, or a bare 416).
  if (reply && !failure && !file && !complete && !begin(*reply) && !complete) return *failure;
  if (complete) return finishPart(part, dest);
  if (!failure && !reply) failure = reply.error();
  // A body that ends cleanly before the file does is not the file (the work file stays, to be
  // resumed).
  if (!failure && total > 0 && base + received < total) {
    failure = incomplete(base + received, total);
  }
  if (file) {
    Status closed = file->close();
    if (!failure && !closed) failure = closed.error();
  }
  if (failure) return *failure;  // the work file stays for the next mirror to resume
  return finishPart(part, dest);
}

DownloadResult downloadUpdate(const UpdateSource& source, UpdateProgress& progress,
                              const std::string& fileURL, const std::string& dest,
                              ExpectedSize size, const DeliveryCheck& check) {
  const std::string path = urlPath(fileURL);
  DownloadResult last{Error("هیچ میرری در دسترس نیست")};
  for (const auto& mirror : source.mirrors) {
    updLog("دانلود از %s …", mirror);
    bool refused = false;
    const auto fetch = [&]() -> Status {
      Status st =
          segmentedDownload(source, progress, mirrorAddress(mirror, path), dest, size, kSegments);
      refused = false;
      if (!st || !check) return st;
      // A mirror with the wrong file is just a failed mirror; the next one may have the right one.
      st = check(dest);
      refused = !st;
      if (refused) removeFile(dest);
      return st;
    };
    // The work file an earlier mirror left may hold its wrong bytes, which this one only
    // continued: then this mirror gets a whole try of its own before it counts as failed.
    const bool continued = fileSize(dest + ".part").value_or(0) > 0;
    Status st = fetch();
    if (refused && continued) {
      removeFile(dest + ".part");
      st = fetch();
    }
    if (st) return {};
    updLog("میرر ناموفق (%s): %v", mirror, st.error());
    last = {st, refused};
  }
  return last;
}

}  // namespace tv
