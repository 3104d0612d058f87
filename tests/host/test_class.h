// A small class registered through the real services table, recording what the host does
// with its objects.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/runtime/host.h"

namespace host_test {

constexpr tIID kTestIid = 7001;
constexpr tPID kTestPid = 7002;
constexpr tPROPID kReadOnlyNumber = 0x20401101;   // type 4, flags 1
constexpr tPROPID kReadWriteNumber = 0x20401102;  // type 4, flags 3
constexpr tPROPID kConstNumber = 0x21A01103;      // constant value
constexpr tPROPID kConstText = 0x20901104;        // constant narrow text "abc"
constexpr tPROPID kMemberObject = 0x23201105;     // object handle member

struct TestObject {
  tObjectHeader header;
  tDWORD read_only;
  tDWORD read_write;
  hOBJECT member_object;
};

// Everything the callbacks saw, in order: "construct", "init", "close", "destroy", "msg:<class>".
std::vector<std::string>& Events();
tERROR& InitResult();     // what the initialisation callback answers
tERROR& MessageResult();  // what the message callback answers

tERROR RegisterTestClass(hOBJECT root, tIID iid = kTestIid);

}  // namespace host_test
