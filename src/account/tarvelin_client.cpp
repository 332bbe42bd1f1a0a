/*
 * Signs in to the account API and gathers what an account consists of. signIn starts one thread
 * per base URL; each posts the credentials and puts a Probe into a shared Race, from which signIn
 * takes results until one carries a token. login then uses that token for the profile and the
 * server lists, so it depends on signIn having set the base URL first. Attempts that lost run on
 * in a process-wide list, where a later signIn or waitSignInAttempts joins them.
 */
#include "account/tarvelin_client.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <set>
#include <system_error>
#include <thread>

#include "account/catalogue.h"
#include "base/format.h"
#include "base/settings.h"
#include "base/user_errors.h"
#include "logging/log.h"

namespace tv {
namespace {

net::HttpClientOptions withTimeout(net::HttpClientOptions o, Millis timeout) {
  o.timeout = timeout;
  return o;
}

// Turns both outcomes into one ApiReply: a transport failure gives status 0 and the error, while
// an answer of any status, such as 500, gives no error and is left to the caller to judge.
ApiReply apiRequest(const net::HttpClient& http, std::string_view method, const std::string& base,
                    std::string_view path, const std::string& token,
                    const std::optional<std::string>& body) {
  const std::string origin = originOf(base);
  net::HttpRequestSpec r;
  r.method = std::string(method);
  r.url = base + std::string(path);
  r.headers = {{"Accept", "application/json"}, {"Origin", origin}, {"Referer", origin + "/"}};
  if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
  if (body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = *body;
  }
  r.partialBodyOnError = true;  // a body that breaks off is returned as far as it came
  auto reply = http.send(r);
  if (!reply) return {0, {}, reply.error()};
  return {reply->status, std::move(reply->body), std::nullopt};
}

bool is2xx(int status) { return status >= 200 && status <= 299; }

// The threads of sign-in attempts, which may run on after their race was decided. They are
// joined rather than detached: a thread holds per-thread state of the TLS library until it has
// really ended, after it delivered, and a process that ends before that leaves the state behind.
struct Attempts {
  struct Thread {
    std::thread thread;
    // Written and read under mu; set as the thread's last step but for the notification.
    bool done = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::list<Thread> threads;

  bool allDone() const {
    return std::all_of(threads.begin(), threads.end(), [](const Thread& t) { return t.done; });
  }
  // Joins the threads whose attempt is over; each is ending or has ended, so none holds us up.
  void joinDone() {
    // Finished entries are moved out under the lock and joined after it is released, so attempts
    // still running can record their end meanwhile.
    std::list<Thread> over;
    {
      std::lock_guard lock(mu);
      for (auto it = threads.begin(); it != threads.end();) {
        // Taken before the splice, which moves the node into the other list; stepping on from it
        // afterwards would walk that list instead.
        const auto next = std::next(it);
        if (it->done) over.splice(over.end(), threads, it);
        it = next;
      }
    }
    for (auto& t : over) t.thread.join();
  }
};

Attempts& attempts() {
  static auto* a = new Attempts;  // never destroyed: attempts may outlive main
  return *a;
}

// The results of one race; never full, so no attempt waits to deliver.
struct Race {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Probe> results;
};

// Runs on its own thread with its own HTTP client, so it touches nothing of the TarvelinClient,
// which may be gone by the time a slow attempt ends. A 2xx answer without a usable token comes
// back with an empty token and no error.
Probe attempt(const net::HttpClientOptions& options, const std::string& base,
              const std::string& body) {
  const net::HttpClient http(options);
  const ApiReply r = apiRequest(http, "POST", base, "/auth/login", "", body);
  Probe p{base, "", r.status, r.err};
  if (!r.err && is2xx(r.status)) {
    const auto doc = parseJson(r.body);
    if (doc) p.token = stringMember(*doc, "token");
  }
  return p;
}

}  // namespace

TarvelinClientConfig buildClientConfig() {
  const auto& urls = buildSettings().apiBaseURLs;
  TarvelinClientConfig c;
  c.apiBaseURLs.assign(urls.begin(), urls.end());
  c.profileBaseURLs = {urls[2]};
  return c;
}

std::string originOf(std::string_view base) {
  if (base.size() >= 4 && base.ends_with("/api")) base.remove_suffix(4);
  return std::string(base);
}

// The order of the members matters: config_ is declared first, so http_ and baseURL_ can be built
// from it. Until a sign-in succeeds, the first base URL serves as the client's base.
TarvelinClient::TarvelinClient(TarvelinClientConfig config)
    : config_(std::move(config)),
      http_(withTimeout(config_.transport, config_.limits.request)),
      baseURL_(config_.apiBaseURLs.empty() ? std::string() : config_.apiBaseURLs.front()) {}

std::shared_ptr<TarvelinClient> newTarvelinClient() {
  return std::make_shared<TarvelinClient>(buildClientConfig());
}

std::string TarvelinClient::baseURL() const {
  std::lock_guard lock(mu_);
  return baseURL_;
}

ApiReply TarvelinClient::doRequest(std::string_view method, const std::string& base,
                                   std::string_view path, const std::string& token,
                                   const std::optional<std::string>& body, Millis timeout) const {
  if (timeout.count() > 0) {
    const net::HttpClient fresh(withTimeout(config_.transport, timeout));
    return apiRequest(fresh, method, base, path, token, body);
  }
  return apiRequest(http_, method, base, path, token, body);
}

Result<Probe> TarvelinClient::signIn(const std::string& username, const std::string& password) {
  const std::string body = jsonText({{"username", username}, {"password", password}});
  // Shared with each attempt, so one that ends after signIn has returned still has a place to
  // deliver to.
  const auto race = std::make_shared<Race>();
  const net::HttpClientOptions options = withTimeout(config_.transport, config_.limits.signIn);
  Attempts& all = attempts();
  all.joinDone();  // those of earlier races
  for (const std::string& base : config_.apiBaseURLs) {
    const auto deliver = [race](Probe p) {
      {
        std::lock_guard lock(race->mu);
        race->results.push_back(std::move(p));
      }
      race->cv.notify_one();
    };
    // The thread starts under the lock, so it finds its entry in place when it is done.
    std::lock_guard lock(all.mu);
    // The thread keeps a reference to this entry. A list leaves it valid while other entries are
    // added, removed or spliced.
    Attempts::Thread& entry = all.threads.emplace_back();
    try {
      entry.thread = std::thread([&all, &entry, deliver, options, base, body] {
        deliver(attempt(options, base, body));
        std::lock_guard lock(all.mu);
        entry.done = true;
        all.cv.notify_all();
      });
    } catch (const std::system_error& e) {
      // No thread will ever mark this entry done, so it must go, or allDone would stay false. The
      // failure is delivered as a result because the loop below waits for exactly one per base
      // URL.
      all.threads.pop_back();
      deliver(Probe{base, "", 0, Error(e.what())});
    }
  }
  bool rejectionSeen = false, otherFailureSeen = false;
  for (std::size_t i = 0; i < config_.apiBaseURLs.size(); ++i) {
    Probe p;
    {
      std::unique_lock lock(race->mu);
      race->cv.wait(lock, [&] { return !race->results.empty(); });
      p = std::move(race->results.front());
      race->results.pop_front();
    }
    // The first token decides the race at once; results still to come stay in the Race, which goes
    // away with its last attempt.
    if (!p.token.empty()) {
      std::lock_guard lock(mu_);
      baseURL_ = p.base;
      return p;
    }
    // Only an answered 401 counts as a refusal of the credentials. A timeout, a 500 or a 200
    // without a token says nothing about them.
    if (!p.err && p.code == 401) {
      rejectionSeen = true;
    } else {
      otherFailureSeen = true;
      // What the page shows says only that no address answered; the log says how each failed.
      logf("هشدار: ورود از %s ناموفق: %s", p.base,
           p.err ? p.err->message() : sprintf("HTTP %d", p.code));
    }
  }
  // With five addresses, five 401s give SignInRejected, four 401s and a timeout give SignInRetry,
  // and five timeouts give SignInNoConnection. An empty address list also ends here, as no
  // connection.
  if (!rejectionSeen) return userError(ErrorKind::SignInNoConnection);
  return userError(otherFailureSeen ? ErrorKind::SignInRetry : ErrorKind::SignInRejected);
}

Result<Account> TarvelinClient::login(const std::string& username, const std::string& password) {
  auto won = signIn(username, password);
  if (!won) return won.error();
  Account a;
  a.Username = username;
  a.Password = password;
  a.Token = won->token;
  a.BaseURL = won->base;
  a.Raw = fetchMe(a.Token);
  a.Servers = fetchV2Ray(*this, a.Token);
  for (auto& s : fetchWireguard(*this, a.Token)) a.Servers.push_back(std::move(s));
  for (auto& s : fetchCisco(*this, a.Token)) a.Servers.push_back(std::move(s));
  return a;
}

Json TarvelinClient::fetchMe(const std::string& token) const {
  std::vector<std::string> candidates = config_.profileBaseURLs;
  // The client's own base comes last, as the fallback; after a sign-in it is the address that
  // issued the token.
  candidates.push_back(baseURL());
  std::set<std::string> tried;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!tried.insert(candidates[i]).second) continue;
    // The position in the list decides: with two candidates and the default limits, the first gets
    // 5 s and the second 15 s.
    const Millis limit =
        i + 1 == candidates.size() ? config_.limits.lastProfile : config_.limits.profile;
    const ApiReply r =
        doRequest("GET", candidates[i], "/subscriber/me", token, std::nullopt, limit);
    if (r.err || !is2xx(r.status)) continue;
    auto doc = parseJson(r.body);
    // A JSON null is a valid answer and ends the search; an array, a string or unreadable text
    // moves on to the next candidate.
    if (doc && (doc->is_object() || doc->is_null())) return std::move(*doc);
  }
  return Json::object();
}

bool waitSignInAttempts(Millis limit) {
  Attempts& all = attempts();
  {
    std::unique_lock lock(all.mu);
    // True at once when the list is empty. On a timeout nothing is joined and the threads stay
    // listed for a later call.
    if (!all.cv.wait_for(lock, limit, [&] { return all.allDone(); })) return false;
  }
  all.joinDone();
  return true;
}

}  // namespace tv
