#include "mdf/idatagroup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "channelobserver.h"
#include "mdf/fake_datagroup.h"
#include "mdf/isampleobserver.h"
#include "support/work_meter.h"

namespace {

using mdf::ISampleObserver;
using mdf::test::FakeDataGroup;
using mdf::test::PlacedChannel;
using Bytes = std::vector<uint8_t>;
using Log = std::vector<std::string>;

/// A plain sample observer that wants the given record ids and logs each
/// record it gets as "name:sample/id".
class Recorder : public ISampleObserver {
 public:
  Recorder(mdf::IDataGroup& group, const std::string& name, Log& log,
           std::set<uint64_t> ids, bool answer = true)
      : ISampleObserver(group) {
    record_ids_ = std::move(ids);
    DoOnSample = [name, &log, answer](uint64_t sample, uint64_t id,
                                      const Bytes&) {
      log.push_back(name + ":" + std::to_string(sample) + "/" +
                    std::to_string(id));
      return answer;
    };
  }
};

TEST(DataGroupDispatch, NothingSubscribedStopsTheReadAtOnce) {
  FakeDataGroup group;
  group.AddGroup(1);
  group.AddGroup(2);
  group.BuildObserverMap();
  EXPECT_FALSE(group.NotifySampleObservers(0, 1, {}));
  EXPECT_FALSE(group.IsSubscribingId(1));

  // An observer of an id that no group has: still nothing to dispatch.
  Log log;
  Recorder stray(group, "S", log, {9});
  group.BuildObserverMap();
  EXPECT_FALSE(group.NotifySampleObservers(0, 1, {}));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(group.IsSubscribingId(9));
  EXPECT_FALSE(group.IsSubscribingId(1));
}

TEST(DataGroupDispatch, OneObservedGroupReachesEveryObserverInAttachOrder) {
  FakeDataGroup group;
  group.AddGroup(1);
  group.AddGroup(2);
  Log log;
  Recorder a(group, "A", log, {1});
  group.AttachSampleObserver(nullptr);  // skipped by every walk
  Recorder b(group, "B", log, {1});
  Recorder c(group, "C", log, {5});  // wants no existing group
  group.BuildObserverMap();

  // No lookup on this path: whatever id the record carries, the live list
  // is walked and the observers tell their records apart.
  EXPECT_TRUE(group.NotifySampleObservers(7, 2, Bytes{0xAA}));
  EXPECT_EQ(log, (Log{"A:7/2", "B:7/2", "C:7/2"}));
}

TEST(DataGroupDispatch, SeveralObservedGroupsDispatchByRecordId) {
  FakeDataGroup group;
  group.AddGroup(1);
  group.AddGroup(2);
  group.AddGroup(3);
  Log log;
  Recorder a(group, "A", log, {1});
  Recorder b(group, "B", log, {2});
  Recorder c(group, "C", log, {1, 2});
  group.BuildObserverMap();

  EXPECT_TRUE(group.NotifySampleObservers(0, 1, {}));
  EXPECT_TRUE(group.NotifySampleObservers(4, 2, {}));
  EXPECT_TRUE(group.NotifySampleObservers(0, 3, {}));  // nobody observes 3
  EXPECT_TRUE(group.NotifySampleObservers(0, 9, {}));  // no such group
  EXPECT_EQ(log, (Log{"A:0/1", "C:0/1", "B:4/2", "C:4/2"}));
}

TEST(DataGroupDispatch, AFalseAnswerStopsTheRound) {
  for (const bool several_groups : {false, true}) {
    SCOPED_TRACE(several_groups ? "map lookup" : "single group");
    FakeDataGroup group;
    group.AddGroup(1);
    group.AddGroup(2);
    Log log;
    Recorder first(group, "A", log, {1});
    Recorder stopper(group, "B", log, {1}, false);
    Recorder third(group, "C", log, {1});
    std::unique_ptr<Recorder> other;
    if (several_groups) {
      other =
          std::make_unique<Recorder>(group, "D", log, std::set<uint64_t>{2});
    }
    group.BuildObserverMap();
    EXPECT_FALSE(group.NotifySampleObservers(3, 1, {}));
    EXPECT_EQ(log, (Log{"A:3/1", "B:3/1"}));
  }
}

TEST(DataGroupDispatch, TheMapIsASnapshotUntilTheNextBuild) {
  FakeDataGroup group;
  group.AddGroup(1);
  group.AddGroup(2);
  Log log;
  Recorder a(group, "A", log, {1});
  Recorder b(group, "B", log, {2});
  group.BuildObserverMap();

  a.DetachObserver();
  EXPECT_TRUE(group.NotifySampleObservers(0, 1, {}));
  EXPECT_EQ(log, (Log{"A:0/1"}));

  // Rebuilt, only group 2 is observed: the single-group path walks the
  // live list, which no longer holds A.
  log.clear();
  group.BuildObserverMap();
  EXPECT_TRUE(group.NotifySampleObservers(0, 1, {}));
  EXPECT_EQ(log, (Log{"B:0/1"}));
}

TEST(DataGroupObservers, AttachOnceDetachOnDestruction) {
  FakeDataGroup group;
  group.AddGroup(1);
  group.AddGroup(2);
  group.AddGroup(3);
  group.null_entry = true;
  Log log;
  {
    ISampleObserver observer(group);
    // A plain observer wants every group of its data group.
    EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{1, 2, 3}));
    EXPECT_TRUE(observer.IsAttached());
    observer.AttachObserver();
    EXPECT_EQ(group.SampleObservers(),
              (std::vector<ISampleObserver*>{&observer}));

    observer.DetachObserver();
    observer.DetachObserver();
    EXPECT_FALSE(observer.IsAttached());
    EXPECT_TRUE(group.SampleObservers().empty());
    observer.AttachObserver();
    EXPECT_EQ(group.SampleObservers().size(), 1U);

    // The list itself takes duplicates; one detach removes them all.
    group.AttachSampleObserver(&observer);
    EXPECT_EQ(group.SampleObservers().size(), 2U);
    group.DetachSampleObserver(&observer);
    EXPECT_TRUE(group.SampleObservers().empty());
    observer.AttachObserver();  // still marked attached: changes nothing
    EXPECT_TRUE(group.SampleObservers().empty());
  }
  {
    Recorder observer(group, "A", log, {1});
    group.BuildObserverMap();
  }
  // Destroyed before its data group: detached, so the group never calls it.
  EXPECT_TRUE(group.SampleObservers().empty());
  group.BuildObserverMap();
  EXPECT_FALSE(group.NotifySampleObservers(0, 1, {}));

  Recorder kept(group, "K", log, {1});
  group.DetachAllSampleObservers();
  EXPECT_TRUE(group.SampleObservers().empty());
  EXPECT_TRUE(log.empty());
}

TEST(DataGroupObservers, DetachingManyKeepsTheOrderInLinearTime) {
  // Observers are detached one by one as they are destroyed; a list that
  // moved its tail for each of them costs far more CPU time for this many:
  // 6 to 18 s an order, against at most 0.15 s (0.5 s under the
  // sanitizers). One limit cannot lie far above the sanitizers' figure and
  // far below the quadratic one, so each kind of build has its own.
  constexpr size_t kCount = 300000;
  constexpr double kCpuSeconds = work_meter::kOptimizedBuild ? 1.5 : 6.0;
  struct Order {
    const char* name;
    std::function<size_t(size_t)> nth;  // the index detached n-th
  };
  const std::vector<Order> orders = {
      {"attach order", [](size_t n) { return n; }},
      {"reverse order", [](size_t n) { return kCount - 1 - n; }},
      {"even ones first",
       [](size_t n) {
         return n < kCount / 2 ? 2 * n : 2 * (n - kCount / 2) + 1;
       }},
  };
  for (const Order& order : orders) {
    FakeDataGroup group;
    group.AddGroup(1);
    std::vector<std::unique_ptr<ISampleObserver>> observers;
    observers.reserve(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      observers.push_back(std::make_unique<ISampleObserver>(group));
    }
    const work_meter::CpuStopwatch cpu;
    std::vector<bool> gone(kCount, false);
    for (size_t n = 0; n < kCount; ++n) {
      const size_t index = order.nth(n);
      observers[index].reset();
      gone[index] = true;
      if (n == kCount / 2) {
        // Half way: the others are left in attach order.
        std::vector<ISampleObserver*> left;
        for (size_t i = 0; i < kCount; ++i) {
          if (!gone[i]) {
            left.push_back(observers[i].get());
          }
        }
        EXPECT_EQ(group.SampleObservers(), left) << order.name;
      }
    }
    EXPECT_TRUE(group.SampleObservers().empty()) << order.name;
    EXPECT_LT(cpu.Seconds(), kCpuSeconds) << order.name;
  }
}

TEST(DataGroupObservers, AnObserverAttachedAgainAfterADetachStays) {
  FakeDataGroup group;
  group.AddGroup(1);
  Log log;
  Recorder a(group, "A", log, {1});
  Recorder b(group, "B", log, {1});
  // Detached and attached again before the list is used: only the earlier
  // entry goes, the new one stands behind B.
  a.DetachObserver();
  a.AttachObserver();
  EXPECT_EQ(group.SampleObservers(), (std::vector<ISampleObserver*>{&b, &a}));
  // Detached between the map's build and a record: the record does not
  // reach it through the live list.
  group.BuildObserverMap();
  b.DetachObserver();
  EXPECT_TRUE(group.NotifySampleObservers(0, 1, {}));
  EXPECT_EQ(log, (Log{"A:0/1"}));
  EXPECT_TRUE(group.IsSubscribingId(1));
  a.DetachObserver();
  EXPECT_FALSE(group.IsSubscribingId(1));
}

TEST(DataGroupObservers, DefaultOnSampleAnswersTheCallback) {
  FakeDataGroup group;
  ISampleObserver observer(group);
  EXPECT_TRUE(observer.OnSample(0, 0, {}));
  Bytes seen;
  observer.DoOnSample = [&seen](uint64_t sample, uint64_t id,
                                const Bytes& record) {
    seen = record;
    seen.push_back(static_cast<uint8_t>(sample));
    seen.push_back(static_cast<uint8_t>(id));
    return false;
  };
  EXPECT_FALSE(observer.OnSample(5, 6, Bytes{1}));
  EXPECT_EQ(seen, (Bytes{1, 5, 6}));

  // A run of records reaches the callback one record at a time, as a
  // vector, up to the record whose answer stops the read.
  std::vector<Bytes> calls;
  observer.DoOnSample = [&calls](uint64_t sample, uint64_t id,
                                 const Bytes& record) {
    Bytes call = record;
    call.push_back(static_cast<uint8_t>(sample));
    call.push_back(static_cast<uint8_t>(id));
    calls.push_back(call);
    return calls.size() < 2;
  };
  const Bytes run{1, 2, 3, 4, 5, 6};
  Bytes copy;
  uint64_t handed = 0;
  EXPECT_FALSE(observer.OnRecords(
      ISampleObserver::Records(7, 9, run.data(), 2, 3, copy), handed));
  EXPECT_EQ(handed, 2U);
  EXPECT_EQ(calls, (std::vector<Bytes>{{1, 2, 7, 9}, {3, 4, 8, 9}}));
}

TEST(DataGroupSubscription, ChannelObserversCountForTheirOwnChannelOnly) {
  FakeDataGroup group;
  auto* first = group.AddGroup(1, 1);
  auto* second = group.AddGroup(2, 1);
  PlacedChannel a(first, 100);
  PlacedChannel b(first, 200);
  PlacedChannel c(second, 300);
  PlacedChannel twin(first, 100);  // same position: the same channel

  mdf::detail::ChannelObserver<uint8_t> observer(group, *first, a);
  EXPECT_TRUE(group.IsSubscribingChannel(a));
  EXPECT_TRUE(group.IsSubscribingChannel(twin));
  EXPECT_FALSE(group.IsSubscribingChannel(b));
  EXPECT_FALSE(group.IsSubscribingChannel(c));
  EXPECT_TRUE(group.IsSubscribingVlsdData(a));
  observer.SetReadVlsdData(false);
  EXPECT_TRUE(group.IsSubscribingChannel(a));
  EXPECT_FALSE(group.IsSubscribingVlsdData(a));

  // A plain observer of group 2 wants every channel of that group.
  Log log;
  Recorder plain(group, "P", log, {2});
  EXPECT_TRUE(group.IsSubscribingChannel(c));
  EXPECT_TRUE(group.IsSubscribingVlsdData(c));
  plain.DetachObserver();

  // One that reads the values some other way wants no signal data loaded.
  struct WithoutSignalData : ISampleObserver {
    explicit WithoutSignalData(FakeDataGroup& group) : ISampleObserver(group) {
      SetReadSignalData(false);
    }
  } without(group);
  EXPECT_TRUE(group.IsSubscribingChannel(c));
  EXPECT_FALSE(group.IsSubscribingVlsdData(c));
}

TEST(DataGroupChannelGroups, Lookups) {
  FakeDataGroup group;
  EXPECT_TRUE(group.IsEmpty());
  auto* unnamed = group.AddGroup(1);
  auto* can = group.AddGroup(2);
  can->Name("CAN");
  EXPECT_TRUE(group.IsEmpty());
  can->NofSamples(3);
  EXPECT_FALSE(group.IsEmpty());
  can->NofSamples(0);
  group.null_entry = true;
  EXPECT_FALSE(group.IsEmpty());
  group.null_entry = false;

  EXPECT_EQ(group.GetChannelGroup(""), unnamed);
  EXPECT_EQ(group.GetChannelGroup("CAN"), can);
  EXPECT_EQ(group.GetChannelGroup("can"), nullptr);
  EXPECT_EQ(group.GetChannelGroup("CA"), nullptr);
  EXPECT_EQ(group.GetChannelGroup(uint64_t{2}), can);
  EXPECT_EQ(group.GetChannelGroup(uint64_t{7}), nullptr);

  EXPECT_EQ(group.CreateChannelGroup("CAN"), can);
  EXPECT_EQ(group.NofGroups(), 2U);
  // An empty name never finds a group: each call makes one.
  EXPECT_NE(group.CreateChannelGroup(""), unnamed);
  EXPECT_NE(group.CreateChannelGroup(""), unnamed);
  EXPECT_EQ(group.NofGroups(), 4U);
  const std::string with_zero("LIN\0x", 5);
  mdf::IChannelGroup* lin = group.CreateChannelGroup(with_zero);
  ASSERT_NE(lin, nullptr);
  EXPECT_EQ(lin->Name(), "LIN");
  EXPECT_EQ(group.CreateChannelGroup("LIN"), lin);

  can->IncrementSample();
  lin->IncrementSample();
  group.ClearData();  // resets every counter
  EXPECT_EQ(can->Sample(), 0U);
  EXPECT_EQ(lin->Sample(), 0U);
}

TEST(DataGroupChannelGroups, DefaultBodies) {
  FakeDataGroup group;
  group.Description("ignored");
  group.RecordIdSize(2);
  EXPECT_EQ(group.Description(), "");
  EXPECT_EQ(group.RecordIdSize(), 0U);
  EXPECT_EQ(group.CreateMetaData(), nullptr);
  EXPECT_EQ(group.MetaData(), nullptr);
  auto* channel_group = group.AddGroup(1, 5);
  EXPECT_EQ(group.IDataGroup::MaxNofSamples(*channel_group),
            std::numeric_limits<uint64_t>::max());
}

}  // namespace
