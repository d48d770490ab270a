/*
 * Checks which catch clauses take each error type, by throwing it once for every candidate handler
 * and collecting the names of those that match. The table of cases holds the expected names, and a
 * further throw reads the kind and message through the common base. The remaining tests cover
 * standard exceptions, system error codes and the text printed for an unhandled error.
 */
#include "core/errors.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <type_traits>

namespace telmorax {
namespace {

// The error is kept as a function that throws it, because every probe needs a fresh throw with the
// exact type. Rethrowing a stored base object by value would lose the derived part.
struct KindCase {
    std::function<void()> raise;
    std::string_view kind;
    std::vector<std::string_view> caughtAs;
};

// Returns the names of the handlers, tried one at a time, that catch what `raise` throws.
std::vector<std::string_view> handlersThatCatch(const std::function<void()>& raise) {
    std::vector<std::string_view> caught;
    // The tag carries only a type, so the lambda can name it in a catch clause without having to
    // construct an error.
    const auto probe = [&](auto tag, std::string_view name) {
        using Kind = typename decltype(tag)::type;
        try {
            raise();
        } catch (const Kind&) {
            caught.push_back(name);
        } catch (...) {
        }
    };
    // The probes run in a fixed order and the names come out in that order. The expected lists are
    // compared element by element, so they must follow it: "OSError" stands before "LibraryError",
    // "IOError" before "HttpRequestError".
    probe(std::type_identity<OSError>{}, "OSError");
    probe(std::type_identity<LibraryError>{}, "LibraryError");
    probe(std::type_identity<IOError>{}, "IOError");
    probe(std::type_identity<HttpRequestError>{}, "HttpRequestError");
    probe(std::type_identity<ProtocolError>{}, "ProtocolError");
    probe(std::type_identity<ValueError>{}, "ValueError");
    probe(std::type_identity<KeyError>{}, "KeyError");
    probe(std::type_identity<SslError>{}, "SslError");
    probe(std::type_identity<DecompressionError>{}, "DecompressionError");
    probe(std::type_identity<Error>{}, "Error");
    return caught;
}

TEST(ErrorKinds, EachKindIsCaughtByItselfItsBasesAndNothingElse) {
    // Four kinds have a base between themselves and Error: LibraryError, HttpRequestError,
    // ProtocolError and KeyError. A handler for one of them must stand before the handler for that
    // base, or it is never reached.
    const std::vector<KindCase> cases = {
        {[] { throw OSError("m", 5); }, "OSError", {"OSError", "Error"}},
        {[] { throw LibraryError("m"); }, "LibraryError", {"OSError", "LibraryError", "Error"}},
        {[] { throw IOError("m"); }, "IOError", {"IOError", "Error"}},
        {[] { throw HttpRequestError("m"); },
         "HttpRequestError",
         {"IOError", "HttpRequestError", "Error"}},
        {[] { throw ProtocolError("m"); }, "ProtocolError", {"IOError", "ProtocolError", "Error"}},
        {[] { throw ValueError("m"); }, "ValueError", {"ValueError", "Error"}},
        {[] { throw KeyError("m"); }, "KeyError", {"ValueError", "KeyError", "Error"}},
        {[] { throw SslError("m"); }, "SslError", {"SslError", "Error"}},
        {[] { throw DecompressionError("m"); },
         "DecompressionError",
         {"DecompressionError", "Error"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handlersThatCatch(c.raise), c.caughtAs) << c.kind;
        try {
            c.raise();
        } catch (const Error& error) {
            // Caught through the base, the error must still report the kind it was thrown as.
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.message(), "m");
        }
    }
}

TEST(ErrorKinds, IndexAndRangeFaultsAreNotRecoverableKinds) {
    EXPECT_TRUE(handlersThatCatch([] { throw std::out_of_range("index"); }).empty());
    EXPECT_TRUE(handlersThatCatch([] { throw std::overflow_error("overflow"); }).empty());
    static_assert(!std::is_base_of_v<Error, std::out_of_range>);
    // A handler for std::exception does not catch an Error, so code that must stop both needs a
    // handler for each.
    static_assert(!std::is_base_of_v<std::exception, Error>);
}

TEST(ErrorKinds, SystemErrorsKeepTheirCode) {
    EXPECT_EQ(OSError("denied", 5).code(), 5);
    EXPECT_EQ(LibraryError("could not load: x", 126).code(), 126);
}

TEST(ErrorKinds, CannotOpenAndTheUnhandledErrorText) {
    // cannotOpen returns the error instead of throwing it, which leaves the throw to its caller.
    const IOError error = cannotOpen("C:\\x\\NetManager.xml");
    EXPECT_EQ(error.message(), "cannot open: C:\\x\\NetManager.xml");
    EXPECT_EQ(unhandledErrorText(error),
              "Error: unhandled exception: cannot open: C:\\x\\NetManager.xml [IOError]\n");
    EXPECT_EQ(unhandledErrorText(KeyError("key not found: 3")),
              "Error: unhandled exception: key not found: 3 [KeyError]\n");
}

} // namespace
} // namespace telmorax
