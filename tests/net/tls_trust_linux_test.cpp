#include "net/tls_trust_linux.h"

#include <gtest/gtest.h>

#include "support/https_fake.h"

namespace tv::net {
namespace {

std::size_t certificates(X509_STORE* store) {
  std::size_t n = 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++n;
  }
  return n;
}

// The program's store holds the system's roots (Debian ships well over a hundred); a test CA
// gets a store of its own, and the program's store never learns it.
TEST(TlsTrust, SystemRootsAndSeparateTestStores) {
  X509_STORE* system = sharedTrustStore("");
  const std::size_t roots = certificates(system);
  EXPECT_GT(roots, 50u);
  EXPECT_EQ(sharedTrustStore(""), system);  // built once

  test::TestCA ca;
  X509_STORE* withCA = sharedTrustStore(ca.certPem());
  EXPECT_NE(withCA, system);
  EXPECT_EQ(certificates(withCA), roots + 1);
  EXPECT_EQ(certificates(system), roots);
}

}  // namespace
}  // namespace tv::net
