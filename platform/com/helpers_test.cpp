/*
 * Exercises EnumVariant's cursor over a three-item snapshot. Also exercises a connection point's
 * advise, fire and unadvise cycle, through a container that hands out one ConnectionPoint built
 * with the container's own identity.
 */
#include <gtest/gtest.h>

#include "interfaces/tallowin.h"
#include "platform/com/connection_point.h"
#include "platform/com/enum_variant.h"

namespace {

using kaldera::com::ComPtr;
using kaldera::com::MakeObject;
using kaldera::com::Variant;

TEST(EnumVariant, NextSkipResetAndCloneOverTheSnapshot) {
    std::vector<Variant> items;
    for (const char* s : {"a", "b", "c"}) {
        items.emplace_back(s);
    }
    auto e = MakeObject<kaldera::com::EnumVariant>(std::move(items));
    Variant got[2];
    // Preset to a nonzero value so the test sees Next write the count.
    ULONG fetched = 9;
    ASSERT_EQ(e->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(*got[1].ToUtf8(), "b");
    ComPtr<IEnumVARIANT> clone;
    // The clone is taken at position 2, before e moves on.
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    got[0].Clear();
    got[1].Clear();
    ASSERT_EQ(e->Next(2, got, &fetched), S_FALSE);  // only one left
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(*got[0].ToUtf8(), "c");
    got[0].Clear();
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);  // the clone kept the position
    EXPECT_EQ(*got[0].ToUtf8(), "c");
    // Asking for two items with no count pointer is refused.
    EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);
    ASSERT_EQ(e->Reset(), S_OK);
    // Skip(5) over 3 items runs out and gives S_FALSE; Skip(3) lands exactly on the end and gives
    // S_OK.
    EXPECT_EQ(e->Skip(5), S_FALSE);
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(3), S_OK);
}

class Sink final : public kaldera::com::Object<Sink, IServiceDataNotify> {
public:
    HRESULT CopyUser(IUser*) override {
        ++copies;
        return S_OK;
    }
    int copies = 0;
};

class Container final : public kaldera::com::Object<Container, IConnectionPointContainer> {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) override {
        *e = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** cp) override { return point->Find(iid, cp); }
    // The point is given the container's identity, which is what cp hands back as its container.
    ComPtr<kaldera::com::ConnectionPoint<IServiceDataNotify>> point =
        MakeObject<kaldera::com::ConnectionPoint<IServiceDataNotify>>(Identity());
};

TEST(ConnectionPoint, AdviseFireUnadvise) {
    auto container = MakeObject<Container>();
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(container->FindConnectionPoint(IServiceDataNotify::iid, cp.Put()), S_OK);
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(container->FindConnectionPoint(IUser::iid, none.Put()), CONNECT_E_NOCONNECTION);
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(cp->GetConnectionPointContainer(back.Put()), S_OK);
    EXPECT_EQ(back.get(), container.get());

    auto sink = MakeObject<Sink>();
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(sink->Identity(), &cookie), S_OK);
    DWORD refused = 0;
    // The container does not implement the sink interface, so its advise is refused.
    EXPECT_EQ(cp->Advise(container->Identity(), &refused), CONNECT_E_CANNOTCONNECT);
    // Firing is a loop over Sinks(); the one advised sink gets exactly one call.
    for (auto& s : container->point->Sinks()) {
        ASSERT_EQ(s->CopyUser(nullptr), S_OK);
    }
    EXPECT_EQ(sink->copies, 1);
    ASSERT_EQ(cp->Unadvise(cookie), S_OK);
    // A second Unadvise with the same cookie fails, and the sink list is left empty.
    EXPECT_EQ(cp->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(container->point->Sinks().empty());
}

}  // namespace
