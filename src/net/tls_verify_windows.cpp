/*
 * Decides after a handshake whether the peer's certificate is acceptable for a host. The
 * certificate is taken from the security context, a chain is built for it, the chain's own error
 * bits are examined, and then the SSL chain policy runs. A host given as an IP address is withheld
 * from the policy and compared with the certificate's IP address entries instead. The first
 * failing step ends the check with an error; an empty Status means that all of them passed.
 */
#include "net/tls_verify_windows.h"

#include <ws2tcpip.h>
#include <schannel.h>
#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/win_text.h"

namespace tv::net {
namespace {

bool ipLiteralBytes(const std::string& host, std::vector<unsigned char>& out) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    out.assign(reinterpret_cast<unsigned char*>(&v4), reinterpret_cast<unsigned char*>(&v4) + 4);
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    out.assign(reinterpret_cast<unsigned char*>(&v6), reinterpret_cast<unsigned char*>(&v6) + 16);
    return true;
  }
  return false;
}

// True when the certificate lists the address among its IP address entries.
bool certNamesIP(const CERT_CONTEXT* cert, const std::vector<unsigned char>& ip) {
  const CERT_EXTENSION* ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                                cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  // The allocation flag makes the system allocate the decoded list, which is why it is released
  // with LocalFree below.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                           ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < info->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = info->rgAltEntry[i];
    // The length is compared first, so memcmp never reads past a shorter entry and an IPv4 address
    // cannot match the start of an IPv6 one.
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == ip.size() &&
            std::memcmp(e.IPAddress.pbData, ip.data(), ip.size()) == 0;
  }
  LocalFree(info);
  return found;
}

}  // namespace

bool isIPLiteral(const std::string& host) {
  std::vector<unsigned char> ip;
  return ipLiteralBytes(host, ip);
}

// The name is checked by the system for a DNS name, and here for an IP address, which the SSL
// policy does not look up among the IP address entries everywhere (Wine's does not).
Status verifyServer(CtxtHandle& ctx, const std::string& host) {
  const CERT_CONTEXT* cert = nullptr;
  if (const SECURITY_STATUS st = QueryContextAttributesW(&ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
      st != SEC_E_OK) {
    return Error("tls: no server certificate: " + windowsErrorText(DWORD(st)));
  }
  // The query hands over a reference to the certificate; the guard releases it on each return
  // below.
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> certGuard(
      cert, CertFreeCertificateContext);
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  const CERT_CHAIN_CONTEXT* chain = nullptr;
  // The certificate's own store is passed as an additional source, so that intermediates sent by
  // the server can be used to complete the chain.
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chainPara, 0, nullptr,
                               &chain)) {
    return Error("tls: certificate not trusted: " + windowsErrorText(GetLastError()));
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> chainGuard(
      chain, CertFreeCertificateChain);

  // The chain's own verdict as well as the policy's: Wine's SSL policy lets an untrusted root
  // through that its chain engine has flagged.
  if (const DWORD bad = chain->TrustStatus.dwErrorStatus) {
    // Several bits can be set at once and the first match in this order picks the message: an
    // expired certificate under an untrusted root reports the root. Bits without a case here still
    // fail, with TRUST_E_FAIL.
    const HRESULT why = (bad & CERT_TRUST_IS_UNTRUSTED_ROOT)    ? CERT_E_UNTRUSTEDROOT
                        : (bad & CERT_TRUST_IS_PARTIAL_CHAIN)   ? CERT_E_CHAINING
                        : (bad & CERT_TRUST_IS_NOT_TIME_VALID)  ? CERT_E_EXPIRED
                        : (bad & CERT_TRUST_IS_REVOKED)         ? CRYPT_E_REVOKED
                        : (bad & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) ? CERT_E_WRONG_USAGE
                                                                : TRUST_E_FAIL;
    return Error("tls: certificate not trusted: " + windowsErrorText(DWORD(why)));
  }
  std::vector<unsigned char> ip;
  const bool literal = ipLiteralBytes(host, ip);
  std::wstring name = widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // With a null name the policy makes no name comparison, so for an address the certNamesIP check
  // below is what ties the certificate to the host.
  ssl.pwszServerName = literal ? nullptr : name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value only tells whether the policy could be evaluated; its verdict is in
  // status.dwError, so both have to be checked.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return Error("tls: certificate not trusted: " + windowsErrorText(GetLastError()));
  }
  if (status.dwError != 0) return Error("tls: certificate not trusted: " + windowsErrorText(status.dwError));
  if (literal && !certNamesIP(cert, ip)) {
    return Error("tls: certificate not trusted: " + windowsErrorText(DWORD(CERT_E_CN_NO_MATCH)));
  }
  return {};
}

}  // namespace tv::net
