#include "meshreg/io/openmesh_messages.h"

#include <gtest/gtest.h>

#include <OpenMesh/Core/System/omstream.hh>
#include <string>
#include <thread>

#include "file_fixtures.h"
#include "meshreg/io/mesh_writer.h"

namespace meshreg {
namespace {

// The writers announce every file on OpenMesh's log; none of that reaches the terminal.
TEST(OpenMeshMessages, WritingMeshFilesPrintsNothing) {
  const testing::ScratchFolder folder;
  VertexMatrix positions(3, 3);
  positions << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  TriangleIndices faces(1, 3);
  faces << 0, 1, 2;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (const char* name : {"a.obj", "a.ply", "a.off", "a.stl"}) {
    write_mesh(folder.path(name), positions, faces, nullptr, nullptr, MeshEncoding::ascii);
  }
  write_mesh(folder.path("b.stl"), positions, faces, nullptr, nullptr, MeshEncoding::binary);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// While collecting, this thread's messages are kept, line by line; another thread's still go
// to the terminal, and so do this thread's once the collection has ended.
TEST(OpenMeshMessages, CollectsOnlyTheCallingThreadsMessagesWhileItLives) {
  ::testing::internal::CaptureStderr();
  std::string collected;
  {
    const OpenMeshMessages messages;
    omerr() << "first problem" << std::endl;
    omlog() << "second\n" << std::flush;
    std::thread([] { omerr() << "from elsewhere" << std::endl; }).join();
    collected = messages.text();
  }
  omerr() << "after" << std::endl;
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(collected, "first problem; second");
  EXPECT_NE(printed.find("from elsewhere"), std::string::npos) << printed;
  EXPECT_NE(printed.find("after"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("first problem"), std::string::npos) << printed;
}

}  // namespace
}  // namespace meshreg
