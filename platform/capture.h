// Screen captures and recordings of the emulated screen, for slides and hand-outs.
//
// A capture is the picture twice as PNG: at the mode's native resolution and shown 4:3 as a monitor
// would (640 x 200 and 720 x 348 stretched). A recording is an animated GIF (giflib) of the picture at
// a steady rate of the machine's own time, so a recording made at speed 1 plays at the speed the run
// was watched at, whatever the computer that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/output_file.h"

struct GifFileType;

namespace emc::platform {

// Writes `folder`/`name`-NNN.png (native) and `folder`/`name`-NNN-4x3.png with the first number from
// 001 whose files do not exist yet (made when the folder is missing; nothing is ever overwritten).
// Returns the path of the native PNG, or an empty string when they could not be written (then neither
// file is there).
std::string WriteCapture(const Display& display, const std::string& folder, const std::string& name);

// The first free `folder`/`name`-NNN`suffix` (NNN from 001), or empty when 999 are taken.
std::string NextFreeFile(const std::string& folder, const std::string& name, const std::string& suffix);

class GifRecording {
 public:
  // Frames per second of the machine's time; each frame shows for 1/kFramesPerSecond s.
  static constexpr int kFramesPerSecond = 10;

  GifRecording() = default;
  ~GifRecording();
  GifRecording(const GifRecording&) = delete;
  GifRecording& operator=(const GifRecording&) = delete;

  // Opens `path` and writes `picture` as the first frame at the machine time `seconds`. False when the
  // file cannot be written (then nothing is recording).
  bool Start(const std::string& path, const Picture& picture, double seconds);
  bool Active() const { return file_ != nullptr; }
  const std::string& Path() const { return path_; }
  // The machine time of the next frame.
  double NextFrameSeconds() const { return nextFrameSeconds_; }
  enum class Step { Recorded, OtherSize, Failed };
  // The picture at machine time `seconds`: one frame for every frame time passed since the last
  // (only the changed rectangle is stored); when more than a second of frames is due at once (the
  // clock jumped), one frame held for that time. A picture of another size ends the file (OtherSize,
  // the file kept); a failed write ends it too (Failed: nothing is kept, no part of it appears).
  Step Advance(const Picture& picture, double seconds);
  // Writes `picture` as the last frame (held a while before the animation loops) and closes the file;
  // false when it could not be written (then nothing is kept).
  bool Finish(const Picture& picture);

 private:
  bool PutFrame(const Picture& picture, int delayCentiseconds);
  // Closes the GIF; the file is kept (put in place under its name) when `keep` and all went well,
  // which is the result.
  bool Close(bool keep = false);

  std::unique_ptr<OutputFile> output_;
  GifFileType* file_ = nullptr;
  std::string path_;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> shown_;  // what the frames so far add up to
  double nextFrameSeconds_ = 0.0;
};

}  // namespace emc::platform
