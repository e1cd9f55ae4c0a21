/*
 * Checks that the owning pointer inside a facade deletes its native object exactly once, whether
 * the facade is destroyed or finalised first. Native counts deletions in an int that the test
 * owns, Public wraps it in the facade pattern, and NativeAccess reaches Public's private members.
 */
#include <Vantrel/FacadePtr.h>

#include "binding/runtime/NativeAccess.h"

#include <gtest/gtest.h>

namespace {

using Vantrel::NativeAccess;

struct Native {
    explicit Native(int *deletions) : m_deletions(deletions) {}
    // Virtual because a DerivedNative is deleted through a Native pointer.
    virtual ~Native() { ++*m_deletions; }
    int *m_deletions;
};

struct DerivedNative : Native {
    using Native::Native;
};

// A public class in the facade-pointer pattern: the adopting constructor and native() are
// private, reached through NativeAccess.
class Public {
public:
    // Unlike std::unique_ptr's release, this one deletes the object and leaves the pointer null.
    void finalize() { m_native.release(); }

private:
    friend struct Vantrel::NativeAccess;
    explicit Public(Native *native) : m_native(native) {}
    Native *native() const noexcept { return m_native.get(); }

    Vantrel::FacadePtr<Native> m_native;
};

TEST(FacadePtr, DeletesTheNativeObjectOnce) {
    int deletions = 0;
    {
        auto p = NativeAccess::adopt<Public>(new DerivedNative(&deletions));
        ASSERT_NE(p, nullptr);
        EXPECT_NE(NativeAccess::native(*p), nullptr);
    }
    EXPECT_EQ(deletions, 1);

    deletions = 0;
    {
        auto *native = new Native(&deletions);
        auto p = NativeAccess::adopt<Public>(native);
        EXPECT_EQ(NativeAccess::native(p.get()), native);
        p->finalize();
        EXPECT_EQ(deletions, 1);
        EXPECT_EQ(NativeAccess::native(*p), nullptr);
        // The second call finds a null pointer, and so does the destructor, so the count stays at
        // 1.
        p->finalize();
    }
    EXPECT_EQ(deletions, 1);
}

TEST(FacadePtr, ObjectResults) {
    int deletions = 0;
    EXPECT_EQ(Vantrel::adoptResult<Public>(static_cast<Native *>(nullptr)), nullptr);
    EXPECT_EQ(NativeAccess::native(static_cast<Public *>(nullptr)), nullptr);
    auto made = Vantrel::adoptResult<Public>(new Native(&deletions));
    ASSERT_NE(made, nullptr);
    EXPECT_NE(NativeAccess::native(*made), nullptr);
    made.reset();
    EXPECT_EQ(deletions, 1);
}

} // namespace
