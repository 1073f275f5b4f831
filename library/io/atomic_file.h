#pragma once

// Files are never written in place: the content goes to a temporary in the target's folder, the
// stream is checked after the last write and after closing, the data is flushed to disk, and only
// then is the temporary renamed over the target. A reader (or a rerun after a crash) therefore sees
// the previous file or the complete new one, never a truncated one.

#include <functional>
#include <string>

namespace registration {

// Writes `path` by calling `write` with the path of a fresh temporary in the same folder (named
// ".<stem>.tmp-XXXXXX<extension>", so writers that choose the format by extension still work),
// then renames it over `path`. When `write` throws, or leaves no regular file behind, the
// temporary is removed, any previous `path` stays, and RegistrationError "atomic_file:write" is
// thrown naming the file and the cause.
void write_file_atomically(const std::string& path,
                           const std::function<void(const std::string& temporary)>& write);

// `text` as the whole content of `path`, written as above.
void write_text_atomically(const std::string& path, const std::string& text);

// Removes what an interrupted write left in `folder`: files named as write_file_atomically names
// its temporaries. Other files are not touched. Returns how many were removed.
int remove_stale_temporaries(const std::string& folder);

}  // namespace registration
