// Output files written so that a failure never costs the user a file.
//
// A regular file (or a new one) is written to a temporary file in the same folder, which is renamed
// over the target only once everything was written: a failed write leaves the old file as it was,
// and the only file ever removed is that temporary one. A target that exists and is not a regular
// file (a device such as /dev/stdout, a FIFO) is written in place, opened without creating or
// truncating it and without waiting for a FIFO's reader, and is never removed or replaced. A symbolic
// link is followed, so the file it names is the one replaced (or made, for a link to a file that does
// not exist yet); the link stays.
//
// Every file the programs and emcsim write (PNG pictures, snapshots, print screens, captures, plots,
// SVG tracks, electron logs, reports) goes through here.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace emc::platform {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // abandons a file that was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `path` for writing as described above; false (and nothing created) when it cannot be.
  bool Open(const std::string& path);
  // The stream to write into while the file is open; nullptr otherwise.
  std::FILE* Stream() const { return stream_; }
  // Ends the writing: true when every byte was written and the file is in place.
  bool Commit();
  // Ends the writing without keeping anything: the temporary file is removed, the target untouched.
  void Abandon();

 private:
  std::FILE* stream_ = nullptr;
  std::string target_;
  std::string temporary_;  // empty when the target is written in place
};

// Whether OutputFile::Open(path) would succeed now, leaving the path as it is (a device or FIFO is not
// opened), so that a program can refuse a path before its work rather than after it.
bool CanWriteOutputFile(const std::string& path);

// Writes `bytes` as the whole of the file `path` through an OutputFile; false when it failed.
bool WriteOutputFile(const std::string& path, std::string_view bytes);

}  // namespace emc::platform
