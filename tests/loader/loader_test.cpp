/*
 * Loads the built plugin library through host::PluginLibrary into a host::Host in the test process
 * and checks what its entry leaves behind. Load() returns true even when the entry refused to
 * start, so the tests read entry_answer() and result_slot() for the outcome. The Windows part
 * compares the resource inside the library with the metadata the sources declare.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/base/heap.h"
#include "host/runtime/host.h"
#include "host/runtime/loader.h"
#include "plugin/frame/md5.h"
#include "plugin/frame/metadata.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(PluginLoader, LoadsTheLibraryAndStartsIt) {
  // Counted before the host and the library exist, so that a block either of them still holds
  // after Unload() shows as a difference.
  const size_t live = host::Heap::Instance().LiveBlocks();
  host::Host host;
  host::PluginLibrary plugin;
  ASSERT_TRUE(plugin.Load(AS_PLUGIN_PATH, host)) << plugin.error();
  EXPECT_EQ(plugin.entry_answer(), 1);
  EXPECT_EQ(plugin.result_slot(), 0);
  ASSERT_TRUE(host.FindClass(ts::IID_TASK).has_value());
  ASSERT_TRUE(host.FindClass(ts::IID_ANTISPAMFILTER).has_value());

  // Objects of the loaded classes live and die in the library's own code.
  const tHostServices* sys = host.Root()->sys;
  hOBJECT task = nullptr;
  ASSERT_EQ(sys->CreateObject(host.Root(), &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
  ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, host.Root()), 0);
  ASSERT_EQ(sys->CreateObjectDone(task), 0);
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_CONST_1), 1u);
  EXPECT_EQ(host.CallMethod(task, 2), ts::errNotImplemented);
  // Closing must come before Unload(), which takes the object's code out of memory.
  ASSERT_EQ(sys->CloseObject(task), 0);
  plugin.Unload();
  EXPECT_EQ(host::Heap::Instance().LiveBlocks(), live);
}

TEST(PluginLoader, RefusingHostMakesTheEntryFail) {
  host::Host host;
  // The fault must be in place before Load(), as the entry registers its classes during that call.
  host.faults().refuse_class[ts::IID_ANTISPAMFILTER] = ts::errAccessDenied;
  host::PluginLibrary plugin;
  ASSERT_TRUE(plugin.Load(AS_PLUGIN_PATH, host)) << plugin.error();
  EXPECT_EQ(plugin.entry_answer(), 0);
  EXPECT_EQ(plugin.result_slot(), ts::errAccessDenied);
  EXPECT_EQ(host.Traces().size(), 2u);
}

TEST(PluginLoader, MissingLibraryIsReportedByName) {
  host::Host host;
  host::PluginLibrary plugin;
  EXPECT_FALSE(plugin.Load("no-such-plugin-library", host));
  EXPECT_FALSE(plugin.loaded());
  EXPECT_NE(plugin.error().find("no-such-plugin-library"), std::string::npos);
}

#ifdef _WIN32
TEST(PluginLoader, LibraryCarriesTheMetadataResource) {
  host::Host host;
  host::PluginLibrary plugin;
  ASSERT_TRUE(plugin.Load(AS_PLUGIN_PATH, host)) << plugin.error();
  auto module = static_cast<HMODULE>(plugin.module());
  HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(10));
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(SizeofResource(module, info), as::kMetadataSize);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, info)));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, as::kMetadata.data(), as::kMetadataSize), 0);
  // The digest covers the bytes in front of its own offset, so it is not part of what it sums.
  const as::Md5Digest digest = as::Md5(bytes, as::kMetadataDigestOffset);
  EXPECT_EQ(std::memcmp(digest.data(), bytes + as::kMetadataDigestOffset, digest.size()), 0);
  // The inner zeros count: 6 + 1 + 8 + 1 gives the 16 bytes compared.
  EXPECT_EQ(std::memcmp(bytes, "Tessel\0metadata\0", 16), 0);
}
#endif

}  // namespace
