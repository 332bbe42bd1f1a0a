/*
 * Builds one OpenSSL certificate store per distinct extra PEM text and keeps it in a process-wide
 * map. A single mutex covers both the lookup and the building, so two threads asking at once never
 * build the same store twice.
 */
#include "net/tls_trust_linux.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <mutex>

namespace tv::net {

X509_STORE* sharedTrustStore(const std::string& extraPem) {
  static std::mutex mu;
  static auto* stores = new std::map<std::string, X509_STORE*>;  // never freed
  std::lock_guard lock(mu);
  // The reference points into the map, so assigning to it below also fills the cache entry.
  X509_STORE*& store = (*stores)[extraPem];
  if (store) return store;
  store = X509_STORE_new();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), curl_easy_cleanup);
  char* caFile = nullptr;
  char* caPath = nullptr;
  if (probe) {
    curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &caFile);
    curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &caPath);
  }
  if (caFile) X509_STORE_load_file(store, caFile);
  if (caPath) X509_STORE_load_path(store, caPath);
  if (!extraPem.empty()) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(extraPem.data(), static_cast<int>(extraPem.size())), BIO_free);
    while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      // The store takes its own reference, so the one from the PEM reader is released here.
      X509_STORE_add_cert(store, x);
      X509_free(x);
    }
  }
  ERR_clear_error();  // the end of the PEM text leaves an error behind
  return store;
}

}  // namespace tv::net
