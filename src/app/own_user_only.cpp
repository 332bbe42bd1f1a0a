#include "app/own_user_only.h"

#include "logging/log.h"
#include "net/peer_owner.h"

namespace tv {

bool OwnUserOnly::admit(const net::Socket& conn) {
  const auto owner = net::peerOwner(conn);
  if (owner && owner->own) return true;
  if (owner && owner->unchecked) {
    // Only where the system keeps no owners at all (Wine): there is nothing to check against.
    if (newRefusal("!")) {
      logf("هشدار: این سیستم صاحب اتصال‌ها را نمی‌گوید؛ رابط محلی بدون بررسی کاربر پاسخ می‌دهد");
    }
    return true;
  }
  // Refused without an owner too: a connection nobody can be named for is nobody's to serve.
  if (!owner) {
    if (newRefusal("?")) {
      logf("هشدار: رابط محلی اتصالی را که صاحبش معلوم نشد رد کرد: %v", owner.error().message());
    }
  } else if (newRefusal(owner->who)) {
    logf("هشدار: رابط محلی اتصال کاربر دیگری از این رایانه (%s) را رد کرد", owner->who);
  }
  return false;
}

bool OwnUserOnly::newRefusal(const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  // Strangers are few; forget those long quiet, so the table cannot grow without end.
  if (lastLogged_.size() > 64) {
    std::erase_if(lastLogged_, [&](const auto& e) { return now - e.second >= kLogEvery; });
  }
  auto [it, fresh] = lastLogged_.try_emplace(key, now);
  if (!fresh && now - it->second < kLogEvery) return false;
  it->second = now;
  return true;
}

}  // namespace tv
