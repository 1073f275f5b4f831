/*
 * Checks that a file write either replaces its target completely or leaves the old content in
 * place, with no temporary left in the folder. Two forms are driven: one hands the writer a
 * stream, the other hands it a temporary path and takes a bool back. The tests work in their own
 * ScratchFolder and compare its listing, which includes dot names, so a forgotten temporary would
 * show up. Failures come back through error_of() as "identifier|message". Later tests cover links,
 * permissions and the removal of temporaries left by interrupted writes.
 */
#include "meshreg/io/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "file_fixtures.h"
#include "meshreg/core/registration_error.h"

namespace meshreg {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::ScratchFolder;
using testing::with_file_size_limit;
using testing::write_text;

// Returns "" when the call succeeds, so an unexpected success fails the prefix comparisons below.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const RegistrationError& error) {
    return error.identifier() + "|" + error.what();
  }
  return "";
}

// "tool" is the prefix of the identifiers expected below, as in "tool:cannotWrite".
void write_stream(const std::string& path, const std::string& text) {
  write_file_atomically(path, "tool", [&](std::ostream& out) { out << text; });
}

TEST(AtomicFile, StreamFormCreatesAndReplacesLeavingNoTemporary) {
  const ScratchFolder folder;
  write_stream(folder.path("table.md"), "first");
  EXPECT_EQ(file_text(folder.path("table.md")), "first");
  write_stream(folder.path("table.md"), "second, longer");
  EXPECT_EQ(file_text(folder.path("table.md")), "second, longer");
  EXPECT_EQ(folder.listing(), "table.md");
}

TEST(AtomicFile, PathFormHandsOutATemporaryWithTheTargetsExtension) {
  const ScratchFolder folder;
  std::string temporary;
  write_file_atomically_at(folder.path("mesh.stl"), "tool", [&](const std::string& name) {
    // The name is kept for inspection after the call, when the temporary itself is gone; the
    // callback has to create the file under that name.
    temporary = name;
    write_text(name, "solid");
    return true;
  });
  // A writer that picks its format from the extension needs the temporary to end like the target.
  EXPECT_EQ(fs::path(temporary).extension(), ".stl");
  // The temporary must share the target's folder, since a rename can swap a file in one step only
  // within a single filesystem.
  EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(folder.path("")).parent_path());
  EXPECT_EQ(file_text(folder.path("mesh.stl")), "solid");
  EXPECT_EQ(folder.listing(), "mesh.stl");
}

// Every way a write can fail keeps the previous file and leaves no temporary behind.
TEST(AtomicFile, AFailedWriteKeepsThePreviousFileAndRemovesTheTemporary) {
  const ScratchFolder folder;
  const std::string target = folder.path("out.ply");
  struct Case {
    const char* name;
    std::function<void()> write;
    const char* says;
  };
  const Case cases[] = {
      {"writer throws",
       [&] {
         // The writer's own error must arrive unchanged, not be turned into cannotWrite.
         write_file_atomically(target, "tool", [](std::ostream& out) {
           out << "half";
           throw RegistrationError("tool:other", "stopped");
         });
       },
       "tool:other|stopped"},
      {"stream fails",
       [&] {
         // The writer returns normally here, so the failure can be noticed only from the stream's
         // state afterwards.
         write_file_atomically(target, "tool", [](std::ostream& out) {
           out << "half";
           out.setstate(std::ios::badbit);
         });
       },
       "tool:cannotWrite|File '"},
      {"path writer reports failure",
       [&] { write_file_atomically_at(target, "tool", [](const std::string&) { return false; }); },
       "tool:cannotWrite|File '"},
      {"path writer removes its file",
       [&] {
         // Reporting true is not enough: with the temporary gone there is nothing to put in place,
         // and that must raise an error too.
         write_file_atomically_at(target, "tool", [](const std::string& name) {
           fs::remove(name);
           return true;
         });
       },
       "tool:cannotWrite|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restoring the target for each case keeps the cases independent of one another.
    write_text(target, "previous");
    const std::string outcome = error_of(c.write);
    // Compares only as many characters as the expected text has, because the rest of the message
    // holds a path that varies.
    EXPECT_EQ(outcome.substr(0, std::string(c.says).size()), c.says) << outcome;
    EXPECT_EQ(file_text(target), "previous");
    EXPECT_EQ(folder.listing(), "out.ply");
  }
}

TEST(AtomicFile, AFullDiskIsReportedAndThePreviousFileStays) {
  const ScratchFolder folder;
  const std::string target = folder.path("results.md");
  write_text(target, "previous results");
  // 65536 characters, 16 times the 4096 limit set below, so the write cannot complete.
  const std::string big(1 << 16, 'x');
  const int result = with_file_size_limit(4096, [&] {
    const std::string outcome = error_of([&] { write_stream(target, big); });
    // rfind with position 0 is a prefix test. The message must also name results.md, the target
    // the caller knows; a temporary named like those in the last test would not contain that text.
    return outcome.rfind("tool:cannotWrite|File '", 0) == 0 &&
                   outcome.find("results.md") != std::string::npos
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(file_text(target), "previous results");
  EXPECT_EQ(folder.listing(), "results.md");
}

TEST(AtomicFile, LinksAreWrittenThroughAndNonRegularTargetsRefused) {
  const ScratchFolder folder;
  write_text(folder.path("real.obj"), "old");
  fs::create_symlink(folder.path("real.obj"), folder.path("link.obj"));
  // Writing through the link must change real.obj and leave link.obj a link, rather than put a
  // regular file in its place.
  write_stream(folder.path("link.obj"), "new");
  EXPECT_TRUE(fs::is_symlink(folder.path("link.obj")));
  EXPECT_EQ(file_text(folder.path("real.obj")), "new");

  // /dev/full is a device, so the target is refused for its kind, as the message must say, and the
  // link to it survives.
  fs::create_symlink("/dev/full", folder.path("full.obj"));
  const std::string outcome = error_of([&] { write_stream(folder.path("full.obj"), "data"); });
  EXPECT_EQ(outcome.substr(0, 17), "tool:cannotWrite|") << outcome;
  EXPECT_NE(outcome.find("not a regular file"), std::string::npos) << outcome;
  EXPECT_TRUE(fs::is_symlink(folder.path("full.obj")));
  EXPECT_EQ(folder.listing(), "full.obj link.obj real.obj");

  // Missing parent folders are not created. 17 is the length of "tool:cannotWrite|".
  EXPECT_EQ(error_of([&] { write_stream(folder.path("no/such/folder.obj"), "x"); }).substr(0, 17),
            "tool:cannotWrite|");
}

TEST(AtomicFile, ANewFileFollowsTheUmaskAndAReplacedOneKeepsItsPermissions) {
  const ScratchFolder folder;
  // Mask 027 takes group write and all access for others from 0666, leaving 0640. The mask belongs
  // to the whole process, so it is put back right after the write.
  const mode_t previous_mask = ::umask(027);
  write_stream(folder.path("new.txt"), "x");
  ::umask(previous_mask);
  EXPECT_EQ(fs::status(folder.path("new.txt")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  write_text(folder.path("kept.txt"), "x");
  // Mode 0704 is not one that a usual umask would produce, so finding it again shows that it was
  // carried over from the old file.
  fs::permissions(folder.path("kept.txt"), fs::perms::owner_all | fs::perms::others_read);
  write_stream(folder.path("kept.txt"), "y");
  EXPECT_EQ(fs::status(folder.path("kept.txt")).permissions(),
            fs::perms::owner_all | fs::perms::others_read);
}

// What a killed write leaves is named like a temporary and goes; look-alikes and real files stay.
TEST(AtomicFile, StaleTemporariesAreRemovedAndNothingElse) {
  const ScratchFolder folder;
  // The first three names match: a leading dot, then ".tmp-" with six characters, then an optional
  // extension. The others miss one condition each, such as three or seven characters, or no
  // leading dot.
  for (const char* name : {".registered.tmp-a1B2c3.ply", ".stats.tmp-XyZ789.json",
                           ".notes.tmp-abcdef", "registered.ply", ".hidden", ".short.tmp-abc.ply",
                           "visible.tmp-abcdef.ply", ".long.tmp-abcdefg.ply"}) {
    write_text(folder.path(name), "x");
  }
  // The name fits the pattern, but it is a directory and must stay.
  fs::create_directory(folder.path(".folder.tmp-abcdef.ply"));
  EXPECT_EQ(remove_stale_temporaries(folder.path("")), 3);
  EXPECT_EQ(
      folder.listing(),
      ".folder.tmp-abcdef.ply .hidden .long.tmp-abcdefg.ply .short.tmp-abc.ply registered.ply "
      "visible.tmp-abcdef.ply");
  // A folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(remove_stale_temporaries(folder.path("missing")), 0);
}

}  // namespace
}  // namespace meshreg
