// Whether the tests are built with AddressSanitizer, which makes runs
// several times slower and cannot work under a small address-space limit:
// large cases shrink and address-space cases skip themselves there.
//
//   if (testing_support::kUnderAddressSanitizer) GTEST_SKIP() << ...;

#ifndef ACCTSETUP_TESTING_SANITIZERS_H_
#define ACCTSETUP_TESTING_SANITIZERS_H_

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_SANITIZERS_H_
