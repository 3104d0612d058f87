// The objects to check: the wrappers the filter hands the engine, over the host's real
// message streams and views, and a scripted host enumerator for the child operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/components/message_stream.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "sdk/tessel/ids.h"
#include "tests/support/plugin_fixture.h"

namespace {

using CAntispamCaller::CObjectSystemToCheck;
using CAntispamCaller::CObjectToCheck;
using CAntispamCaller::CObjectToCheck_hObject;
using CAntispamCaller::CObjectToCheck_hOS;

// "From: " takes six bytes, so a read of five bytes at offset 6 gives "a@exa"; the read test
// depends on this layout.
constexpr char kMessage[] = "From: a@example.com\r\nSubject: hi\r\n\r\nbody\r\n";

// A host enumerator: slot 7 gets it ready, slot 1 hands out a child (a lock object).
constexpr tIID kEnumeratorIid = 49201;

// State of one enumerator object. `child` is kept only for comparison and may name an object that
// has since been closed.
struct Enumerator : host::HostClass::Impl {
  std::string calls;  // 'P' for slot 7, 'G' for slot 1
  tDWORD args[3] = {};
  tERROR answer = ts::kOk;
  hOBJECT child = nullptr;
};

// The lookup is dereferenced unchecked, so `obj` must be an EnumeratorClass object of the current
// host. The reference lasts as long as that object.
Enumerator& StateOf(hOBJECT obj) {
  return *host::Host::Current()->ImplAs<Enumerator>(obj);
}

// The call and its arguments are recorded before the answer is looked at, so refused calls count
// too. On a scripted failure `out` is not written, which leaves clearing it to the caller.
// Otherwise the new lock object becomes a child of the enumerator.
tERROR TS_CALL EnumeratorGet(hOBJECT obj, hOBJECT* out, tDWORD a, tDWORD b, tDWORD c) {
  Enumerator& e = StateOf(obj);
  e.calls += 'G';
  e.args[0] = a;
  e.args[1] = b;
  e.args[2] = c;
  if (ts::Failed(e.answer)) return e.answer;
  const tERROR err = obj->sys->CreateObjectQuick(obj, out, ts::IID_LOCKOBJ, 0, 0);
  e.child = *out;
  return ts::Failed(err) ? err : e.answer;
}
tERROR TS_CALL EnumeratorPrepare(hOBJECT obj) {
  StateOf(obj).calls += 'P';
  return ts::kOk;
}
tERROR TS_CALL EnumeratorUnused(hOBJECT) {
  return ts::errNotImplemented;
}

// Puts functions of different signatures into one table type. Whoever calls an entry must cast it
// back to its real signature first.
template <class Fn>
tFuncPtr Entry(Fn fn) {
  return reinterpret_cast<tFuncPtr>(fn);
}

// Slot n sits at index n - 1: slot 1 is the first entry, slot 7 the last.
const tFuncPtr kEnumeratorMethods[7] = {
    Entry(&EnumeratorGet),     Entry(&EnumeratorUnused), Entry(&EnumeratorUnused),
    Entry(&EnumeratorUnused),  Entry(&EnumeratorUnused), Entry(&EnumeratorUnused),
    Entry(&EnumeratorPrepare),
};

// The method table is shared by all enumerators, while Create gives each object a state of its
// own.
class EnumeratorClass : public host::HostClass {
 public:
  const void* Methods() const override { return kEnumeratorMethods; }
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<Enumerator>(); }
};

// The three objects are made on first use and then reused, so within a test repeated calls give
// the same handle and can be compared with it.
class ObjectsToCheck : public frame_test::FrameTest {
 protected:
  // The view is a child of the stream and therefore goes first. The IsObject check skips what a
  // test has already closed, and the base class comes last because the host is still needed here.
  void TearDown() override {
    for (hOBJECT obj : {view_, stream_, lock_})
      if (obj && host.IsObject(obj)) sys->CloseObject(obj);
    FrameTest::TearDown();
  }

  hOBJECT Stream() {
    if (!stream_) {
      EXPECT_EQ(host::MessageStream::Create(host, root, kMessage, &stream_), 0);
    }
    return stream_;
  }
  hOBJECT View() {
    if (!view_) {
      EXPECT_EQ(sys->CreateObjectQuick(Stream(), &view_, ts::IID_OS, ts::PID_MSOE, 0), 0);
    }
    return view_;
  }
  hOBJECT Lock() {
    if (!lock_) {
      EXPECT_EQ(sys->CreateObjectQuick(root, &lock_, ts::IID_LOCKOBJ, 0, 0), 0);
    }
    return lock_;
  }

  hOBJECT stream_ = nullptr;
  hOBJECT view_ = nullptr;
  hOBJECT lock_ = nullptr;
};

// Building the table makes the objects, so they exist before any row arms a fault. View() in the
// first row also makes the stream that the next two rows share.
TEST_F(ObjectsToCheck, TheViewDependsOnWhatTheMessageIs) {
  enum class Expect { None, Itself, ParsedChild };
  struct Case {
    const char* name;
    hOBJECT message;
    bool parser_refuses;
    Expect os;
  };
  const Case cases[] = {
      {"a view is used as it is", View(), false, Expect::Itself},
      {"a data stream gets a parsed child", Stream(), false, Expect::ParsedChild},
      {"a data stream the parser refuses", Stream(), true, Expect::None},
      {"an object of another interface", Lock(), false, Expect::None},
      {"no message", nullptr, false, Expect::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault hits the creation of a view by interface id. It is armed just before the wrappers
    // are built and cleared right after, so that it reaches neither the checks nor the next row.
    if (c.parser_refuses) host.faults().fail_create[ts::IID_OS] = ts::errObjectNotCreated;
    hOBJECT os = nullptr;
    {
      CObjectToCheck_hObject message(c.message);
      EXPECT_EQ(message.HasObject, c.message ? 1 : 0);
      CObjectToCheck_hOS view(message);
      host.faults().fail_create.clear();
      // Copied out because the wrapper ends with this block, while the checks after it ask whether
      // the handle is still alive.
      os = view.Os;
      EXPECT_EQ(view.Object, c.message);
      EXPECT_EQ(view.HasObject, c.message ? 1 : 0);
      switch (c.os) {
        case Expect::None:
          EXPECT_EQ(os, nullptr);
          EXPECT_EQ(view.OwnsOs, 0);
          break;
        case Expect::Itself:
          EXPECT_EQ(os, c.message);
          EXPECT_EQ(view.OwnsOs, 0);
          break;
        case Expect::ParsedChild:
          ASSERT_NE(os, nullptr);
          EXPECT_EQ(view.OwnsOs, 1);
          EXPECT_EQ(host.ParentOf(os), c.message);
          EXPECT_EQ(sys->GetNumber(os, ts::pgINTERFACE_ID), ts::IID_OS);
          EXPECT_EQ(sys->GetNumber(os, ts::pgPLUGIN_ID), ts::PID_MSOE);
          break;
      }
      // The mark is set on every message that is not null, even when no view came of it.
      if (c.message) {
        EXPECT_TRUE(sys->GetBool(c.message, ts::pgOBJECT_OS_REQUESTED));
      }
    }
    // Only what the wrapper made is closed with it.
    if (c.os == Expect::Itself) {
      EXPECT_TRUE(host.IsObject(os));
    }
    if (c.os == Expect::ParsedChild) {
      EXPECT_FALSE(host.IsObject(os));
    }
    if (c.message) {
      EXPECT_TRUE(host.IsObject(c.message));
    }
  }
}

// The second EndView must find nothing left to do, and so must the destructor at the end of the
// test. No child remains because this test never calls View().
TEST_F(ObjectsToCheck, EndingTheViewEarlyClosesItOnce) {
  CObjectToCheck_hObject message(Stream());
  CObjectToCheck_hOS view(message);
  hOBJECT os = view.Os;
  ASSERT_NE(os, nullptr);
  view.EndView();
  EXPECT_FALSE(host.IsObject(os));
  EXPECT_EQ(view.Os, nullptr);
  EXPECT_EQ(view.OwnsOs, 0);
  view.EndView();
  EXPECT_EQ(host.ChildrenOf(Stream()).size(), 0u);
  EXPECT_TRUE(host.IsObject(Stream()));
}

TEST_F(ObjectsToCheck, ReadReachesOnlyADataStream) {
  char buffer[8] = {};
  tDWORD read = 0;
  CObjectToCheck_hObject none(nullptr);
  // No object at all gives errAccessDenied; an object of the wrong kind, further down, gives
  // errObjectBadType.
  EXPECT_EQ(none.Read(&read, 0, buffer, sizeof buffer), ts::errAccessDenied);

  CObjectToCheck_hObject stream(Stream());
  ASSERT_EQ(stream.Read(&read, 6, buffer, 5), 0);
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(std::string(buffer, read), "a@exa");

  // A view's first method takes other arguments: it is not called as a read.
  CObjectToCheck_hObject view(View());
  EXPECT_EQ(view.Read(&read, 0, buffer, sizeof buffer), ts::errObjectBadType);

  // The view wrapper reads nothing itself; its second base reads the wrapped message.
  CObjectToCheck_hOS os(stream);
  // Read exists in both bases and the two behave differently, so the reference type selects which
  // one is called.
  CObjectSystemToCheck& as_view = os;
  CObjectToCheck_hObject& as_message = os;
  EXPECT_EQ(as_view.Read(&read, 0, buffer, sizeof buffer), ts::errNotImplemented);
  read = 0;
  ASSERT_EQ(as_message.Read(&read, 0, buffer, 4), 0);
  EXPECT_EQ(std::string(buffer, read), "From");

  // The engine finds the view from the base it is handed.
  CObjectToCheck* handed = &as_view;
  EXPECT_EQ(dynamic_cast<CObjectToCheck_hOS*>(handed), &os);
}

TEST_F(ObjectsToCheck, FlagsAndTheReservedSlot) {
  CObjectToCheck_hObject stream(Stream());
  CObjectToCheck_hOS os(stream);
  // The wrapper of a view has two bases that each lead to CObjectToCheck. The inner cast picks the
  // one under CObjectSystemToCheck.
  for (CObjectToCheck* object :
       {static_cast<CObjectToCheck*>(&stream),
        static_cast<CObjectToCheck*>(static_cast<CObjectSystemToCheck*>(&os))}) {
    tDWORD flags = 0xABCD;
    // The call succeeds without writing, so the preset value must survive.
    EXPECT_EQ(object->GetFlags(&flags, 0), 0);
    EXPECT_EQ(flags, 0xABCDu);
    EXPECT_EQ(object->Reserved(), ts::errNotImplemented);
  }
}

// A null in the `io` column means that the output is left alone: without a view GetIo still
// returns 0 and the preset lock handle stays. With a view the answer is the stream it was parsed
// from.
TEST_F(ObjectsToCheck, GetIoGivesTheViewsStream) {
  struct Case {
    const char* name;
    hOBJECT message;
    hOBJECT io;
  };
  const Case cases[] = {
      {"parsed from a stream", Stream(), Stream()},
      {"a view handed in", View(), Stream()},
      {"no view", Lock(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CObjectToCheck_hObject message(c.message);
    CObjectToCheck_hOS os(message);
    hOBJECT io = Lock();  // a value that must be overwritten, or left when there is no view
    EXPECT_EQ(os.GetIo(&io), 0);
    EXPECT_EQ(io, c.io ? c.io : Lock());
  }
}

TEST_F(ObjectsToCheck, ClosingObjectsAndChildren) {
  CObjectToCheck_hObject message(Stream());
  CObjectToCheck_hOS os(message);
  EXPECT_EQ(os.CloseObject(nullptr), ts::errHostNotFound);
  hOBJECT lock = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(root, &lock, ts::IID_LOCKOBJ, 0, 0), 0);
  EXPECT_EQ(os.CloseObject(lock), 0);
  EXPECT_FALSE(host.IsObject(lock));

  // Here null is a success, whereas CloseObject(nullptr) fails. A wrapper around no object is
  // accepted as well. The wrappers are made with new and handed over, so the test does not delete
  // them.
  EXPECT_EQ(os.CloseChild(nullptr), 0);
  EXPECT_EQ(os.CloseChild(new CObjectToCheck_hObject(nullptr)), 0);
  ASSERT_EQ(sys->CreateObjectQuick(root, &lock, ts::IID_LOCKOBJ, 0, 0), 0);
  EXPECT_EQ(os.CloseChild(new CObjectToCheck_hObject(lock)), 0);
  EXPECT_FALSE(host.IsObject(lock));
}

// OpenChild first calls slot 7, then slot 1 with the arguments 0, 1, 1, which the log shows as
// "PG". The class must be registered before an enumerator can be created.
TEST_F(ObjectsToCheck, OpenChildThroughAnEnumerator) {
  host.RegisterHostClass(kEnumeratorIid, 0, std::make_shared<EnumeratorClass>());
  hOBJECT enumerator = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(root, &enumerator, kEnumeratorIid, 0, 0), 0);
  CObjectToCheck_hObject message(Stream());
  CObjectToCheck_hOS os(message);

  CObjectToCheck_hObject* child = nullptr;
  ASSERT_EQ(os.OpenChild(enumerator, &child), 0);
  // Valid until the enumerator is closed at the end of the test.
  Enumerator& e = StateOf(enumerator);
  EXPECT_EQ(e.calls, "PG");
  EXPECT_EQ(e.args[0], 0u);
  EXPECT_EQ(e.args[1], 1u);
  EXPECT_EQ(e.args[2], 1u);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Object, e.child);
  EXPECT_EQ(child->HasObject, 1);
  EXPECT_EQ(os.CloseChild(child), 0);
  EXPECT_FALSE(host.IsObject(e.child));

  // With a refused slot 1 the preparation still runs, so the log grows to "PGPG". The bogus
  // pointer below is there only to be overwritten and must never be followed.
  e.answer = ts::errNotFound;
  child = reinterpret_cast<CObjectToCheck_hObject*>(&e);  // must be cleared
  EXPECT_EQ(os.OpenChild(enumerator, &child), ts::errNotFound);
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(e.calls, "PGPG");

  EXPECT_EQ(os.OpenChild(nullptr, &child), ts::errHostNotFound);
  EXPECT_EQ(child, nullptr);
  sys->CloseObject(enumerator);
}

}  // namespace
