// Animated GIF recordings of the emulated screen (giflib).
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <gif_lib.h>

#include "platform/capture.h"
#include "platform/output_file.h"

namespace emc::platform {
namespace {

constexpr int kLastFrameHoldCentiseconds = 200;
constexpr long kMaxDelayCentiseconds = 65535;  // the GIF delay field: 16 bits

// giflib's output function: into the OutputFile's stream.
int WriteToStream(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* stream = static_cast<std::FILE*>(gif->UserData);
  return static_cast<int>(std::fwrite(bytes, 1, static_cast<std::size_t>(length), stream));
}

int FrameCentiseconds() {
  return 100 / GifRecording::kFramesPerSecond;
}

}  // namespace

GifRecording::~GifRecording() {
  Close();
}

bool GifRecording::Start(const std::string& path, const Picture& picture, double seconds) {
  Close();
  // Into an OutputFile: the recording appears under its name once it is finished.
  output_ = std::make_unique<OutputFile>();
  if (!output_->Open(path)) {
    output_.reset();
    return false;
  }
  int error = 0;
  file_ = EGifOpen(output_->Stream(), &WriteToStream, &error);
  if (file_ == nullptr) {
    output_.reset();
    return false;
  }
  path_ = path;
  width_ = picture.width;
  height_ = picture.height;
  shown_.assign(picture.pixels.size(), 0xFF);  // no frame yet: every pixel counts as changed
  ColorMapObject* colours = GifMakeMapObject(16, nullptr);
  for (int i = 0; i < 16; ++i) {
    const Rgb& c = picture.palette[static_cast<std::size_t>(i)];
    colours->Colors[i] = GifColorType{c.r, c.g, c.b};
  }
  EGifSetGifVersion(file_, true);
  const bool ok = EGifPutScreenDesc(file_, width_, height_, 4, 0, colours) == GIF_OK;
  GifFreeMapObject(colours);
  // Loop for ever (the NETSCAPE2.0 application extension, count 0).
  static const GifByteType kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoop[] = {1, 0, 0};
  if (!ok || EGifPutExtensionLeader(file_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
      EGifPutExtensionBlock(file_, sizeof kApplication, kApplication) != GIF_OK ||
      EGifPutExtensionBlock(file_, sizeof kLoop, kLoop) != GIF_OK ||
      EGifPutExtensionTrailer(file_) != GIF_OK || !PutFrame(picture, FrameCentiseconds())) {
    Close();
    return false;
  }
  nextFrameSeconds_ = seconds + 1.0 / kFramesPerSecond;
  return true;
}

GifRecording::Step GifRecording::Advance(const Picture& picture, double seconds) {
  if (file_ == nullptr) return Step::Failed;
  if (picture.width != width_ || picture.height != height_) {
    return Close(true) ? Step::OtherSize : Step::Failed;
  }
  long due = 0;
  double next = nextFrameSeconds_;
  while (seconds >= next) {
    ++due;
    next += 1.0 / kFramesPerSecond;
  }
  if (due == 0) return Step::Recorded;
  // The clock jumped (a program waiting for a key lets a delay pass at once): the picture is held as
  // one frame for all that time, in as few frames as a GIF's delay field allows, not thousands of
  // copies of it.
  bool ok = true;
  if (due > kFramesPerSecond) {
    for (long left = due * FrameCentiseconds(); ok && left > 0; left -= kMaxDelayCentiseconds) {
      ok = PutFrame(picture, static_cast<int>(std::min<long>(left, kMaxDelayCentiseconds)));
    }
  } else {
    for (long i = 0; ok && i < due; ++i) ok = PutFrame(picture, FrameCentiseconds());
  }
  if (!ok) {
    Close();
    return Step::Failed;
  }
  nextFrameSeconds_ = next;
  return Step::Recorded;
}

bool GifRecording::Finish(const Picture& picture) {
  if (file_ == nullptr) return true;
  if (picture.width == width_ && picture.height == height_ &&
      !PutFrame(picture, kLastFrameHoldCentiseconds)) {
    Close();
    return false;
  }
  return Close(true);
}

bool GifRecording::PutFrame(const Picture& picture, int delayCentiseconds) {
  // Only the rectangle that changed since the last frame is stored (at least one pixel); the frames
  // are not disposed, so each is drawn over the ones before.
  int left = width_, top = height_, right = -1, bottom = -1;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * width_;
    const std::uint8_t* before = shown_.data() + static_cast<std::size_t>(y) * width_;
    for (int x = 0; x < width_; ++x) {
      if (row[x] == before[x]) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) left = right = top = bottom = 0;
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.DelayTime = delayCentiseconds;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  // A local colour table: the mode's palette (two-colour modes have their own).
  ColorMapObject* colours = GifMakeMapObject(16, nullptr);
  for (int i = 0; i < 16; ++i) {
    const Rgb& c = picture.palette[static_cast<std::size_t>(i)];
    colours->Colors[i] = GifColorType{c.r, c.g, c.b};
  }
  bool ok = EGifPutExtension(file_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK &&
            EGifPutImageDesc(file_, left, top, width, height, false, colours) == GIF_OK;
  GifFreeMapObject(colours);
  std::vector<GifPixelType> line(static_cast<std::size_t>(width));
  for (int y = top; ok && y <= bottom; ++y) {
    const std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * width_;
    for (int x = 0; x < width; ++x) line[static_cast<std::size_t>(x)] = row[left + x] & 0x0F;
    ok = EGifPutLine(file_, line.data(), width) == GIF_OK;
    std::copy(row + left, row + left + width, shown_.data() + static_cast<std::size_t>(y) * width_ + left);
  }
  return ok;
}

bool GifRecording::Close(bool keep) {
  if (file_ == nullptr) return true;
  int error = 0;
  const bool closed = EGifCloseFile(file_, &error) == GIF_OK;
  file_ = nullptr;
  bool kept = false;
  if (keep && closed) {
    kept = output_->Commit();
  } else {
    output_->Abandon();
  }
  output_.reset();
  return kept;
}

}  // namespace emc::platform
