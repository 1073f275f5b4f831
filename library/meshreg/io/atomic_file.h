#pragma once

// Writing a file so that it is either wholly there or not changed at all. The data goes to a new
// temporary file in the target's folder (a unique name, created exclusively), the stream is
// checked after the last write and after closing, the data is synced to the disk, and only then
// is the temporary renamed over the target: a reader, in this process or another, sees the
// previous file or the complete new one, never a part. On any failure the temporary is removed,
// the previous file stays as it was, and RegistrationError "<module>:cannotWrite" names the file.
//
// A target that is a symbolic link is written where the link points (the link stays). A target
// that exists but is no regular file (a device such as /dev/full, a pipe, a socket) is refused.
// A new file gets the permissions the process's umask gives; a replaced one keeps its own.

#include <functional>
#include <iosfwd>
#include <string>

namespace meshreg {

// Stream form: `write` puts the whole content into the stream it is given (binary mode).
// `what` completes the message, as in "could not be written" + what ("as an OBJ mesh").
void write_file_atomically(const std::string& path, const std::string& module,
                           const std::function<void(std::ostream&)>& write,
                           const std::string& what = "");

// Path form, for writers that open the file themselves: `write` writes a file at the temporary
// path it is given, which keeps the target's extension, and returns false when it failed. Such a
// writer should check its own stream; what can be checked from outside (the file is there and
// syncs) is checked here.
void write_file_atomically_at(const std::string& path, const std::string& module,
                              const std::function<bool(const std::string& temporary)>& write,
                              const std::string& what = "");

// Removes what writes interrupted by a crash or kill -9 left in `folder`: regular files named as
// the temporaries above are named (".<stem>.tmp-XXXXXX<extension>"). Nothing else is touched.
// Returns how many were removed. Only for a folder no other process is writing into.
int remove_stale_temporaries(const std::string& folder);

}  // namespace meshreg
