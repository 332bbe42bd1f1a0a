/*
 * Turns an error kind and its details into an Error that carries the kind, the details as text,
 * the finished message and the wrapped error, if there is one. The kind selects a template,
 * errorfArgs fills its slots, and the outcome is rebuilt with the kind attached. Details must
 * therefore come in the order of the template's slots.
 */
#include "base/user_errors.h"

#include <string>
#include <vector>

namespace tv {

std::string_view userText(ErrorKind kind) {
  switch (kind) {
    // No wording of its own: the one slot shows the detail alone.
    case ErrorKind::None: return "%v";
    case ErrorKind::SignInNoConnection:
      return "اتصال به سرور برقرار نشد؛ اینترنت یا فیلترینگ را بررسی کنید";
    case ErrorKind::SignInRejected: return "نام کاربری یا رمز عبور اشتباه است";
    case ErrorKind::SignInRetry: return "ورود ناموفق؛ لطفاً دوباره تلاش کنید";
    case ErrorKind::ServerNotFound: return "سرور یافت نشد";
    case ErrorKind::ServerUnsupported: return "این سرور پشتیبانی نمیشود";
    case ErrorKind::CoreStartFailed: return "اجرای موتور ناموفق: %v";
    case ErrorKind::CiscoUnavailable: return "اتصال Cisco در این نسخه در دسترس نیست";
    case ErrorKind::AdapterNeedsAdmin: return "ساخت آداپتور VPN ناموفق (دسترسی مدیر لازم است): %v";
    // %w, unlike %v, also keeps the cause inside the resulting error.
    case ErrorKind::CiscoUnreachable: return "اتصال به سرور سیسکو ناموفق: %w";
    case ErrorKind::CiscoSignInFailed: return "احراز هویت ناموفق: %w";
    case ErrorKind::CiscoServerSaid: return "%s";
    case ErrorKind::NotHttpsOnServer:
      return "نشانی %q به همین سرور با https نیست و اطلاعات ورود به آن فرستاده نمی‌شود";
    case ErrorKind::TooManyRedirects: return "تعداد تغییر مسیرها از حد گذشت";
    case ErrorKind::NoSessionCookie: return "کوکی نشست دریافت نشد (احتمالاً ورود ناموفق)";
    case ErrorKind::CstpRefused: return "CSTP رد شد: %s";
    case ErrorKind::NoAddressAssigned: return "سرور آدرس IP اختصاص نداد";
    case ErrorKind::DefaultRouteUnknown: return "شناسایی مسیر پیشفرض ناموفق: %v";
    case ErrorKind::AddressInvalid: return "آدرس نامعتبر: %s";
    case ErrorKind::AddressNotSet: return "تنظیم IP ناموفق: %v";
    case ErrorKind::AdapterSessionFailed: return "شروع نشست آداپتور ناموفق: %v";
    case ErrorKind::MirrorWrongSize:
      // The mirror's size fills the first slot, the signed size the second.
      return "اندازهٔ فایل روی میرر (%d بایت) با اندازهٔ امضاشده (%d بایت) برابر نیست";
  }
  // Reached only by a value outside the cases above, such as a cast integer.
  return "%v";
}

Error userErrorArgs(ErrorKind kind, std::span<const FmtArg> details) {
  // An intermediate error: it supplies the formatted message and the wrapped cause, but not the
  // kind.
  Error made = errorfArgs(userText(kind), details);
  std::vector<std::string> texts;
  texts.reserve(details.size());
  for (const FmtArg& d : details) texts.push_back(d.plain());
  return Error(kind, std::move(texts), made.message(), made.innerShared());
}

}  // namespace tv
