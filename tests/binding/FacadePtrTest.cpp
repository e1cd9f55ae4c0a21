#include "binding/runtime/Facade.h"

#include <gtest/gtest.h>

namespace {

struct Native {
    explicit Native(int *deletions) : m_deletions(deletions) {}
    virtual ~Native() { ++*m_deletions; }
    int *m_deletions;
};

struct DerivedNative : Native {
    using Native::Native;
};

// A public class in the facade-pointer pattern.
class Public {
public:
    explicit Public(Native *native) : m_native(native) {}
    Native *GetImplementation() const { return m_native.get(); }
    void finalize() { m_native.release(); }

private:
    Vantrel::FacadePtr<Native> m_native;
};

TEST(FacadePtr, DeletesTheNativeObjectOnce) {
    int deletions = 0;
    {
        Public p(new DerivedNative(&deletions));
        EXPECT_NE(p.GetImplementation(), nullptr);
    }
    EXPECT_EQ(deletions, 1);

    deletions = 0;
    {
        Public p(new Native(&deletions));
        p.finalize();
        EXPECT_EQ(deletions, 1);
        EXPECT_EQ(p.GetImplementation(), nullptr);
        p.finalize();
    }
    EXPECT_EQ(deletions, 1);

    Public empty(nullptr);
    empty.finalize();
}

TEST(FacadePtr, ObjectResults) {
    int deletions = 0;
    EXPECT_EQ(Vantrel::adoptResult<Public>(static_cast<Native *>(nullptr)), nullptr);
    auto made = Vantrel::adoptResult<Public>(new Native(&deletions));
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->GetImplementation(), nullptr);
    made.reset();
    EXPECT_EQ(deletions, 1);
}

} // namespace
