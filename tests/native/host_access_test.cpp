/*
 * Checks how the host-access functions choose between the 16-bit rectangles of the filter record
 * and the 32-bit ones of the big-document data, which descriptor tables they accept, and how long
 * the access suite is held. The rectangle and suite tests work on the fixture's session, so Open
 * runs first; it also clears module-level values that would otherwise carry over between tests.
 * The descriptor test needs no session and builds its own tables for each case.
 */
#include "host/host_access.h"

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using HostAccessTest = HostFixture;

TEST_F(HostAccessTest, RectanglesUseBigDocumentFieldsOnlyWhenTheyAreOn) {
  Open();
  session.record.filterRect = Rect{-2, 3, 40, 50};
  // The two rectangles share no value, so a result shows which field it came from. Both types are
  // filled in the order top, left, bottom, right.
  session.big.filterRect32 = VRect{0, 0, 100000, 70000};

  session.big.PluginUsing32BitCoordinates = 0;
  VRect narrow = ReadFilterRect(&session.record);
  EXPECT_EQ(narrow.top, -2) << "16-bit fields are sign-widened";
  EXPECT_EQ(narrow.right, 50);
  // 70000 and -70000 do not fit in 16 bits, and the narrow field keeps the low half: 70000 - 65536
  // = 4464 for bottom, -4464 for right. Nothing is clamped to 32767.
  WriteOutRect(&session.record, VRect{1, 2, 70000, -70000});
  EXPECT_EQ(session.record.outRect.bottom, static_cast<int16_t>(70000 & 0xFFFF));
  EXPECT_EQ(session.record.outRect.right, static_cast<int16_t>(-70000 & 0xFFFF));
  EXPECT_EQ(ReadOutRect(&session.record).bottom, static_cast<int16_t>(70000 & 0xFFFF));

  session.big.PluginUsing32BitCoordinates = 1;
  EXPECT_EQ(ReadFilterRect(&session.record).bottom, 100000);
  WriteOutRect(&session.record, VRect{0, 0, 90000, 80000});
  EXPECT_EQ(session.big.outRect32.bottom, 90000);
  EXPECT_EQ(ReadOutRect(&session.record).right, 80000);
  EXPECT_EQ(session.record.outRect.bottom, static_cast<int16_t>(70000 & 0xFFFF)) << "untouched";

  // The flag is still 1, but without big-document data the 16-bit field is read, hence 40 and not
  // 100000.
  session.record.bigDocumentData = nullptr;
  EXPECT_EQ(ReadFilterRect(&session.record).bottom, 40);
}

// A complete pair of descriptor tables whose procedures are never called.
struct DescriptorTables {
  ReadDescriptorProcs read{};
  WriteDescriptorProcs write{};
  PIDescriptorParameters params{};

  // The procedure pointers are filled as an array of made-up non-null addresses, which relies on
  // them lying one after another in the table. params points at this object's own tables, so a
  // copy would still refer to the original.
  DescriptorTables() {
    read.readDescriptorProcsVersion = kCurrentReadDescriptorProcsVersion;
    read.numReadDescriptorProcs = kMinReadDescriptorProcs;
    void** r = reinterpret_cast<void**>(&read.openReadDescriptorProc);
    for (int i = 0; i < kMinReadDescriptorProcs; ++i) r[i] = reinterpret_cast<void*>(0x100 + i);
    write.writeDescriptorProcsVersion = kCurrentWriteDescriptorProcsVersion;
    write.numWriteDescriptorProcs = kMinWriteDescriptorProcs;
    void** w = reinterpret_cast<void**>(&write.openWriteDescriptorProc);
    for (int i = 0; i < kMinWriteDescriptorProcs; ++i) w[i] = reinterpret_cast<void*>(0x200 + i);
    params.descriptorParametersVersion = kCurrentDescriptorParametersVersion;
    params.readDescriptorProcs = &read;
    params.writeDescriptorProcs = &write;
  }
};

TEST(DescriptorProcsAvailable, TablesOfEveryShape) {
  struct Case {
    const char* name;
    void (*shape)(DescriptorTables*);
    bool available;
  } cases[] = {
      {"complete", [](DescriptorTables*) {}, true},
      {"longer tables", [](DescriptorTables* t) { t->read.numReadDescriptorProcs = 30; t->write.numWriteDescriptorProcs = 20; }, true},
      {"parameters version 1", [](DescriptorTables* t) { t->params.descriptorParametersVersion = 1; }, false},
      {"read version 1", [](DescriptorTables* t) { t->read.readDescriptorProcsVersion = 1; }, false},
      {"write version -1", [](DescriptorTables* t) { t->write.writeDescriptorProcsVersion = -1; }, false},
      {"17 read procedures", [](DescriptorTables* t) { t->read.numReadDescriptorProcs = 17; }, false},
      {"15 write procedures", [](DescriptorTables* t) { t->write.numWriteDescriptorProcs = 15; }, false},
      {"negative count read as unsigned", [](DescriptorTables* t) { t->read.numReadDescriptorProcs = -1; }, true},
      {"no read table", [](DescriptorTables* t) { t->params.readDescriptorProcs = nullptr; }, false},
      {"no write table", [](DescriptorTables* t) { t->params.writeDescriptorProcs = nullptr; }, false},
      {"null getPinnedUnitFloatProc", [](DescriptorTables* t) { t->read.getPinnedUnitFloatProc = nullptr; }, false},
      {"null openReadDescriptorProc", [](DescriptorTables* t) { t->read.openReadDescriptorProc = nullptr; }, false},
      {"null putScopedObjectProc", [](DescriptorTables* t) { t->write.putScopedObjectProc = nullptr; }, false},
      {"null putCountProc", [](DescriptorTables* t) { t->write.putCountProc = nullptr; }, false},
  };
  // Each case reshapes a fresh, complete set of tables, so only its own change decides the answer.
  for (const Case& c : cases) {
    DescriptorTables tables;
    c.shape(&tables);
    EXPECT_EQ(DescriptorProcsAvailable(&tables.params), c.available) << c.name;
  }
  EXPECT_FALSE(DescriptorProcsAvailable(nullptr));
}

TEST_F(HostAccessTest, AccessSuiteIsAcquiredOnceAndReleasedAtUnload) {
  Open();
  ReleaseModuleAccessSuite(CurrentBasicSuite);  // whatever an earlier test left
  // Emptied after the release above, so that a call made there is not counted here.
  session.suites = SuiteLog();
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(session.suites.acquires, 1);
  EXPECT_EQ(session.suites.lastName, kSPAccessSuite);
  EXPECT_EQ(session.suites.lastVersion, 3);
  // Even with this module value cleared, the second call must find the suite already held.
  ModuleInstance = nullptr;
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(session.suites.acquires, 1) << "the suite is kept, not acquired again";

  // CurrentBasicSuite must be set by now: with none, the suite would be forgotten without a call
  // and the count would stay 0.
  ReleaseModuleAccessSuite(CurrentBasicSuite);
  EXPECT_EQ(session.suites.releases, 1);
  EXPECT_EQ(session.suites.lastName, kSPAccessSuite);
  EXPECT_EQ(session.suites.lastVersion, 3);
  ReleaseModuleAccessSuite(CurrentBasicSuite);
  EXPECT_EQ(session.suites.releases, 1) << "released once";
}

}  // namespace
