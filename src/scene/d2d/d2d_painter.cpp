/*
 * Draws a scene with Direct2D and DirectWrite, either into a window through a target kept between
 * frames or into a memory bitmap through a software target made for one render. Both ways meet in
 * PaintInto, whose D2DPainter makes brushes and geometry per call but takes laid-out text from a
 * TextCache. Failed calls mostly become exceptions in Check; the window renderer turns those
 * raised while painting into a false return, so that BeginDraw is still matched by EndDraw.
 * Factories and resolved font families are shared by the whole process, while each window has its
 * own target and text cache.
 */
#include "scene/d2d/d2d_painter.h"

#include <d2d1.h>
#include <dwrite.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <tuple>
#include <vector>

#include "base/exceptions.h"
#include "os/shortcut.h"
#include "os/win32/win32_text.h"
#include "scene/font_faces.h"
#include "scene/offscreen.h"
#include "scene/scene.h"

namespace qv::scene {
namespace {

// Owns one COM reference and releases it at the end of its scope. It takes over the reference a
// creation call hands out without adding one, and it cannot be copied, so a reference is not
// released twice. Get only lends the pointer.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { Reset(); }
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T** Out() {
    // Lets go of the held object first, so the same holder can be filled again without a leak.
    // This makes Out unfit for merely reading the pointer.
    Reset();
    return &p_;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Throws for failure codes only; success codes other than S_OK pass. A long `what` is cut to fit
// the buffer.
void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s failed (0x%08lX)", what, static_cast<unsigned long>(hr));
    throw Exception(buf);
  }
}

D2D1_COLOR_F ColorF(Color c) {
  return {Red(c) / 255.0f, Green(c) / 255.0f, Blue(c) / 255.0f, Alpha(c) / 255.0f};
}

D2D1_POINT_2F Pt(PointF p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

D2D1_RECT_F Rc(const RectF& r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.Right()),
          static_cast<float>(r.Bottom())};
}

// Points are row vectors here, so the result applies `a` first and `b` second. The third column is
// not stored (it is 0, 0, 1), which is why b's offset is added in the last row alone.
D2D1_MATRIX_3X2_F Multiply(const D2D1_MATRIX_3X2_F& a, const D2D1_MATRIX_3X2_F& b) {
  return {a._11 * b._11 + a._12 * b._21, a._11 * b._12 + a._12 * b._22,
          a._21 * b._11 + a._22 * b._21, a._21 * b._12 + a._22 * b._22,
          a._31 * b._11 + a._32 * b._21 + b._31, a._31 * b._12 + a._32 * b._22 + b._32};
}

// Scales first and then moves: with scale 2 and offset 10, x = 3 lands on 16.
D2D1_MATRIX_3X2_F ScaleOffset(double scale, PointF offset) {
  const auto s = static_cast<float>(scale);
  return {s, 0, 0, s, static_cast<float>(offset.x), static_cast<float>(offset.y)};
}

// Process-wide factories; they are free-threaded enough for one UI thread plus tests.
struct Factories {
  Com<ID2D1Factory> d2d;
  Com<IDWriteFactory> dwrite;
  Com<ID2D1StrokeStyle> round_caps;
  // Filled by Family and never emptied, so a font installed while the program runs is not noticed
  // for a family already looked up.
  std::map<std::string, std::wstring> resolved_families;

  Factories() {
    Check(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                            reinterpret_cast<void**>(d2d.Out())),
          "D2D1CreateFactory");
    Check(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                              reinterpret_cast<IUnknown**>(dwrite.Out())),
          "DWriteCreateFactory");
    D2D1_STROKE_STYLE_PROPERTIES props{};
    props.startCap = props.endCap = props.dashCap = D2D1_CAP_STYLE_ROUND;
    props.lineJoin = D2D1_LINE_JOIN_ROUND;
    props.miterLimit = 10;
    props.dashStyle = D2D1_DASH_STYLE_SOLID;
    Check(d2d->CreateStrokeStyle(&props, nullptr, 0, round_caps.Out()), "CreateStrokeStyle");
  }

  // The wanted face when the system has it, else the first CJK-capable face it has, so
  // Chinese never shows as boxes where "微软雅黑" is missing.
  const std::wstring& Family(const std::string& wanted) {
    auto it = resolved_families.find(wanted);
    if (it != resolved_families.end()) return it->second;
    std::vector<std::wstring> chain;
    for (const std::string& face : FontFaceChain(wanted)) chain.push_back(win32::Widen(face));
    // Stands when no face of the chain is found or the system's collection cannot be had. The
    // chain must hold at least one face.
    std::wstring chosen = chain.front();
    Com<IDWriteFontCollection> fonts;
    if (SUCCEEDED(dwrite->GetSystemFontCollection(fonts.Out(), FALSE))) {
      for (const std::wstring& name : chain) {
        UINT32 index = 0;
        BOOL exists = FALSE;
        // A missing family is not an error to DirectWrite: the call succeeds and says so through
        // `exists`, so both need checking.
        if (SUCCEEDED(fonts->FindFamilyName(name.c_str(), &index, &exists)) && exists) {
          chosen = name;
          break;
        }
      }
    }
    // References into a std::map survive later insertions, so the returned name stays valid as the
    // map grows.
    return resolved_families.emplace(wanted, std::move(chosen)).first->second;
  }
};

// Built on first use. When the constructor throws, the static counts as not built and the next
// call tries again.
Factories& Shared() {
  static Factories factories;
  return factories;
}

// Text formats and laid-out texts, kept from frame to frame: laying out (shaping, font
// fallback) is most of a frame's cost where DirectWrite is slow (wine), and a window shows the
// same texts frame after frame.
struct TextCache {
  using FormatKey = std::tuple<std::string, double, bool>;
  using LayoutKey = std::tuple<std::string, std::string, double, bool, double, double, int, bool, bool>;
  // Reaching this count empties the whole layout map, which keeps the bookkeeping down to a size
  // check.
  static constexpr size_t kMostLayouts = 256;  // texts that change (speeds, percentages) come and go

  // One entry per family, size and weight; these are not cleared with the layouts.
  std::map<FormatKey, Com<IDWriteTextFormat>> formats;
  // The key holds what shapes a layout: text, font, box size, alignment and wrapping. Colour and
  // position are given when drawing, so the same text can move or change colour without a new
  // layout.
  std::map<LayoutKey, Com<IDWriteTextLayout>> layouts;
};

// Lives for one painting pass. The target and the cache are borrowed and must outlive it, and the
// target must be between BeginDraw and EndDraw.
class D2DPainter final : public Painter {
 public:
  D2DPainter(ID2D1RenderTarget* target, double scale, TextCache& cache)
      : rt_(target), cache_(cache) {
    // The bottom entry carries the device scale, and every pushed transform builds on it.
    transforms_.push_back(ScaleOffset(scale, {0, 0}));
    rt_->SetTransform(transforms_.back());
  }

  void FillRoundedRect(const RectF& box, double rx, double ry, const Brush& brush) override {
    Com<ID2D1Brush> b;
    // The gradient gets its own radius for each axis, so it is an ellipse that touches the middle
    // of each side of the box.
    MakeBrush(brush, box.Center(), box.width / 2, box.height / 2, b);
    if (rx <= 0 || ry <= 0) {
      rt_->FillRectangle(Rc(box), b.Get());
    } else {
      rt_->FillRoundedRectangle(
          D2D1_ROUNDED_RECT{Rc(box), static_cast<float>(rx), static_cast<float>(ry)}, b.Get());
    }
  }

  void StrokeRoundedRect(const RectF& box, double rx, double ry, Color color,
                         double thickness) override {
    // The line is centred on its path, so the path moves in by half the thickness: a box 100 wide
    // with thickness 4 is drawn from 2 to 98 and covers 0 to 100. The radii shrink by the same
    // half, stopping at 0 when the line is thicker than the curve allows.
    const double h = thickness / 2;
    const RectF inner{box.x + h, box.y + h, box.width - thickness, box.height - thickness};
    Com<ID2D1SolidColorBrush> b;
    Solid(color, b);
    const auto t = static_cast<float>(thickness);
    if (rx <= 0 || ry <= 0) {
      rt_->DrawRectangle(Rc(inner), b.Get(), t);
    } else {
      rt_->DrawRoundedRectangle(D2D1_ROUNDED_RECT{Rc(inner), static_cast<float>(std::max(0.0, rx - h)),
                                                  static_cast<float>(std::max(0.0, ry - h))},
                                b.Get(), t);
    }
  }

  void FillEllipse(PointF c, double rx, double ry, const Brush& brush) override {
    Com<ID2D1Brush> b;
    MakeBrush(brush, c, rx, ry, b);
    rt_->FillEllipse(D2D1_ELLIPSE{Pt(c), static_cast<float>(rx), static_cast<float>(ry)}, b.Get());
  }

  void StrokeEllipse(PointF c, double rx, double ry, Color color, double thickness) override {
    Com<ID2D1SolidColorBrush> b;
    Solid(color, b);
    rt_->DrawEllipse(D2D1_ELLIPSE{Pt(c), static_cast<float>(rx), static_cast<float>(ry)}, b.Get(),
                     static_cast<float>(thickness));
  }

  void StrokeArc(PointF c, double radius, double start_deg, double sweep_deg, Color color,
                 double thickness) override {
    // A full turn would start and end on the same point, so it goes out as an ellipse, which has
    // no seam.
    if (std::abs(sweep_deg) >= 360) {
      StrokeEllipse(c, radius, radius, color, thickness);
      return;
    }
    constexpr double kDegree = std::numbers::pi / 180;
    const double a0 = start_deg * kDegree;
    const double a1 = (start_deg + sweep_deg) * kDegree;
    // Angle 0 points right and, as y grows downwards, positive angles turn clockwise: 90 degrees
    // is the bottom of the circle.
    const PointF from{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)};
    Com<ID2D1PathGeometry> path;
    Check(Shared().d2d->CreatePathGeometry(path.Out()), "CreatePathGeometry");
    Com<ID2D1GeometrySink> sink;
    Check(path->Open(sink.Out()), "ID2D1PathGeometry::Open");
    sink->BeginFigure(Pt(from), D2D1_FIGURE_BEGIN_HOLLOW);
    // Cubic pieces of at most 90 degrees instead of an arc segment: wine's Direct2D does not
    // draw arc segments, and the curves are within a hair of the true circle.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(sweep_deg) / 90)));
    const double step = (a1 - a0) / pieces;
    // Length of the control arms on a unit circle, about 0.552 for a quarter turn. It takes the
    // sign of the step, so the same formulas bend the right way for negative sweeps.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < pieces; ++i) {
      const double s0 = a0 + step * i;
      const double s1 = s0 + step;
      // The first control point leaves along the tangent at s0, the second arrives along the
      // tangent at s1, and the third is the end of the piece, where the next one begins. Matching
      // tangents keep the joints smooth.
      D2D1_BEZIER_SEGMENT bezier{
          Pt({c.x + radius * (std::cos(s0) - k * std::sin(s0)),
              c.y + radius * (std::sin(s0) + k * std::cos(s0))}),
          Pt({c.x + radius * (std::cos(s1) + k * std::sin(s1)),
              c.y + radius * (std::sin(s1) - k * std::cos(s1))}),
          Pt({c.x + radius * std::cos(s1), c.y + radius * std::sin(s1)})};
      sink->AddBezier(&bezier);
    }
    sink->EndFigure(D2D1_FIGURE_END_OPEN);
    // Sink calls return nothing themselves; their errors come out here, and a geometry cannot be
    // drawn before its sink is closed.
    Check(sink->Close(), "ID2D1GeometrySink::Close");
    Com<ID2D1SolidColorBrush> b;
    Solid(color, b);
    rt_->DrawGeometry(path.Get(), b.Get(), static_cast<float>(thickness));
  }

  void DrawLine(PointF from, PointF to, Color color, double thickness) override {
    Com<ID2D1SolidColorBrush> b;
    Solid(color, b);
    rt_->DrawLine(Pt(from), Pt(to), b.Get(), static_cast<float>(thickness),
                  Shared().round_caps.Get());
  }

  void FillPolygon(const std::vector<PointF>& points, Color color) override {
    // Fewer than three points enclose no area.
    if (points.size() < 3) return;
    Com<ID2D1PathGeometry> path;
    Check(Shared().d2d->CreatePathGeometry(path.Out()), "CreatePathGeometry");
    Com<ID2D1GeometrySink> sink;
    Check(path->Open(sink.Out()), "ID2D1PathGeometry::Open");
    sink->BeginFigure(Pt(points[0]), D2D1_FIGURE_BEGIN_FILLED);
    for (size_t i = 1; i < points.size(); ++i) sink->AddLine(Pt(points[i]));
    // Closing adds the edge from the last point back to the first, so callers need not repeat the
    // first point.
    sink->EndFigure(D2D1_FIGURE_END_CLOSED);
    Check(sink->Close(), "ID2D1GeometrySink::Close");
    Com<ID2D1SolidColorBrush> b;
    Solid(color, b);
    rt_->FillGeometry(path.Get(), b.Get(), nullptr);
  }

  void PaintText(const RectF& box, const std::string& text, const TextFormat& format) override {
    IDWriteTextLayout* layout = Layout(box, text, format);
    // A text that cannot be laid out is skipped and the rest of the frame goes on, whereas a
    // failed brush throws and ends the painting.
    if (layout == nullptr) return;
    Com<ID2D1SolidColorBrush> b;
    Solid(format.color, b);
    // The layout already has the size of the box and aligns the text within it, so it is always
    // placed at the top left corner.
    rt_->DrawTextLayout(Pt({box.x, box.y}), layout, b.Get(), D2D1_DRAW_TEXT_OPTIONS_NONE);
  }

  void PushClip(const RectF& box) override {
    // Direct2D wants every pushed clip popped before EndDraw, in reverse order.
    rt_->PushAxisAlignedClip(Rc(box), D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
  }
  void PopClip() override { rt_->PopAxisAlignedClip(); }

  void PushTransform(PointF offset, double scale) override {
    // The new transform applies first and the enclosing one after it, so the offset is in outer
    // units. Under a base scale of 2, pushing offset 10 and scale 3 takes x = 1 to 13 and then to
    // 26.
    transforms_.push_back(Multiply(ScaleOffset(scale, offset), transforms_.back()));
    rt_->SetTransform(transforms_.back());
  }
  void PopTransform() override {
    // The base transform stays even after one pop too many, so back() has an entry to return.
    if (transforms_.size() > 1) transforms_.pop_back();
    rt_->SetTransform(transforms_.back());
  }

 private:
  void Solid(Color c, Com<ID2D1SolidColorBrush>& out) {
    const D2D1_COLOR_F color = ColorF(c);
    Check(rt_->CreateSolidColorBrush(&color, nullptr, out.Out()), "CreateSolidColorBrush");
  }

  void MakeBrush(const Brush& brush, PointF center, double rx, double ry, Com<ID2D1Brush>& out) {
    if (brush.IsSolid()) {
      Com<ID2D1SolidColorBrush> solid;
      Solid(brush.color, solid);
      // Asks for the base interface, which comes with its own reference; the brush therefore lives
      // on when `solid` releases its own.
      solid->QueryInterface(__uuidof(ID2D1Brush), reinterpret_cast<void**>(out.Out()));
      return;
    }
    std::vector<D2D1_GRADIENT_STOP> stops;
    for (const GradientStop& s : brush.radial_stops) {
      stops.push_back({static_cast<float>(s.offset), ColorF(s.color)});
    }
    Com<ID2D1GradientStopCollection> collection;
    // Clamping carries the last colour on beyond the radii, which fills the corners of a box
    // outside the ellipse.
    Check(rt_->CreateGradientStopCollection(stops.data(), static_cast<UINT32>(stops.size()),
                                            D2D1_GAMMA_2_2, D2D1_EXTEND_MODE_CLAMP,
                                            collection.Out()),
          "CreateGradientStopCollection");
    D2D1_RADIAL_GRADIENT_BRUSH_PROPERTIES props{Pt(center), {0, 0}, static_cast<float>(rx),
                                                static_cast<float>(ry)};
    Com<ID2D1RadialGradientBrush> radial;
    Check(rt_->CreateRadialGradientBrush(&props, nullptr, collection.Get(), radial.Out()),
          "CreateRadialGradientBrush");
    radial->QueryInterface(__uuidof(ID2D1Brush), reinterpret_cast<void**>(out.Out()));
  }

  IDWriteTextLayout* Layout(const RectF& box, const std::string& text, const TextFormat& format) {
    // DirectWrite refuses negative sizes. Cutting them to 0 before the key is built also lets all
    // such boxes share one entry.
    const double width = std::max(0.0, box.width), height = std::max(0.0, box.height);
    const TextCache::LayoutKey key{text, format.font.family, format.font.size, format.font.bold,
                                   width, height, static_cast<int>(format.align),
                                   format.vertical_center, format.word_wrap};
    auto it = cache_.layouts.find(key);
    if (it != cache_.layouts.end()) return it->second.Get();
    // Drops all layouts at once and with them the pointers handed out before, so a returned layout
    // must be used before the next call to Layout.
    if (cache_.layouts.size() >= TextCache::kMostLayouts) cache_.layouts.clear();
    // Fetched before the layout's entry is added: Format may throw, and an empty entry left behind
    // would be found on later frames and the text would stay missing.
    IDWriteTextFormat* fmt = Format(format.font);
    const std::wstring wide = win32::Widen(text);
    Com<IDWriteTextLayout>& layout = cache_.layouts[key];
    if (FAILED(Shared().dwrite->CreateTextLayout(wide.c_str(), static_cast<UINT32>(wide.size()),
                                                 fmt, static_cast<float>(width),
                                                 static_cast<float>(height), layout.Out()))) {
      // Takes the empty entry out again, so that the next frame makes a new attempt.
      cache_.layouts.erase(key);
      return nullptr;
    }
    DWRITE_TEXT_ALIGNMENT align = DWRITE_TEXT_ALIGNMENT_LEADING;
    if (format.align == TextAlign::Center) align = DWRITE_TEXT_ALIGNMENT_CENTER;
    if (format.align == TextAlign::Trailing) align = DWRITE_TEXT_ALIGNMENT_TRAILING;
    // Alignment and wrapping are set on the layout and not on the shared format, so one format
    // serves differently aligned texts of the same font.
    layout->SetTextAlignment(align);
    layout->SetParagraphAlignment(format.vertical_center ? DWRITE_PARAGRAPH_ALIGNMENT_CENTER
                                                         : DWRITE_PARAGRAPH_ALIGNMENT_NEAR);
    layout->SetWordWrapping(format.word_wrap ? DWRITE_WORD_WRAPPING_WRAP
                                             : DWRITE_WORD_WRAPPING_NO_WRAP);
    return layout.Get();
  }

  IDWriteTextFormat* Format(const Font& font) {
    const TextCache::FormatKey key{font.family, font.size, font.bold};
    auto it = cache_.formats.find(key);
    if (it != cache_.formats.end()) return it->second.Get();
    Com<IDWriteTextFormat>& fmt = cache_.formats[key];
    Check(Shared().dwrite->CreateTextFormat(
              Shared().Family(font.family).c_str(), nullptr,
              font.bold ? DWRITE_FONT_WEIGHT_BOLD : DWRITE_FONT_WEIGHT_NORMAL,
              DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL,
              static_cast<float>(font.size), L"zh-cn", fmt.Out()),
          "CreateTextFormat");
    return fmt.Get();
  }

  ID2D1RenderTarget* rt_;
  TextCache& cache_;
  // Each entry is already combined with those below it, so the last one is the complete matrix the
  // target uses.
  std::vector<D2D1_MATRIX_3X2_F> transforms_;
};

void PaintInto(ID2D1RenderTarget* target, const Scene& scene, double scale, TextCache& cache) {
  D2DPainter painter(target, scale, cache);
  scene.Paint(painter);
}

struct Offscreen {
  Com<IWICImagingFactory> wic;
  Com<IWICBitmap> bitmap;
  UINT width = 0, height = 0;
};

// The calling thread must have COM initialised, as the imaging factory comes from
// CoCreateInstance. `out` receives the factory too, because the PNG path needs it again for the
// encoder.
void RenderOffscreen(const Scene& scene, double scale, Offscreen& out) {
  // Rounds up so that a partly covered last column is kept: 101 units at scale 1.25 make 127
  // pixels.
  out.width = static_cast<UINT>(std::ceil(scene.Size().width * scale));
  out.height = static_cast<UINT>(std::ceil(scene.Size().height * scale));
  Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         __uuidof(IWICImagingFactory), reinterpret_cast<void**>(out.wic.Out())),
        "CoCreateInstance(WICImagingFactory)");
  Check(out.wic->CreateBitmap(out.width, out.height, GUID_WICPixelFormat32bppPBGRA,
                              WICBitmapCacheOnLoad, out.bitmap.Out()),
        "IWICImagingFactory::CreateBitmap");
  D2D1_RENDER_TARGET_PROPERTIES props{};
  // Software: a WIC bitmap lives in memory, and no display device may exist (services, CI).
  props.type = D2D1_RENDER_TARGET_TYPE_SOFTWARE;
  // Must agree with the premultiplied format the bitmap was created with.
  props.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
  // At 96 dpi a Direct2D unit is one pixel, which leaves the scaling to the painter's base
  // transform alone.
  props.dpiX = props.dpiY = 96;
  props.usage = D2D1_RENDER_TARGET_USAGE_NONE;
  props.minLevel = D2D1_FEATURE_LEVEL_DEFAULT;
  Com<ID2D1RenderTarget> target;
  Check(Shared().d2d->CreateWicBitmapRenderTarget(out.bitmap.Get(), &props, target.Out()),
        "CreateWicBitmapRenderTarget");
  // ClearType needs an opaque background to blend its colour fringes, and this bitmap starts fully
  // transparent.
  target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
  target->BeginDraw();
  const D2D1_COLOR_F clear{0, 0, 0, 0};
  target->Clear(&clear);
  TextCache texts;
  PaintInto(target.Get(), scene, scale, texts);
  // Drawing calls do not report errors one by one; the first failure comes out here.
  Check(target->EndDraw(nullptr, nullptr), "ID2D1RenderTarget::EndDraw");
}

Bitmap ReadPixels(Offscreen& off) {
  Bitmap out;
  out.width = static_cast<int>(off.width);
  out.height = static_cast<int>(off.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  // A stride of exactly four bytes per pixel packs the rows without padding, so they land directly
  // in the vector.
  Check(off.bitmap->CopyPixels(nullptr, off.width * 4,
                               static_cast<UINT>(out.pixels.size() * 4),
                               reinterpret_cast<BYTE*>(out.pixels.data())),
        "IWICBitmap::CopyPixels");
  // BGRA bytes are 0xAARRGGBB words here.
  for (Color& p : out.pixels) p = Unpremultiply(p);
  return out;
}

// The bitmap as one PNG frame into the stream (straight BGRA, as the bitmap holds it).
void WritePng(IWICImagingFactory* wic, IStream* stream, const Bitmap& bitmap) {
  const auto width = static_cast<UINT>(bitmap.width);
  const auto height = static_cast<UINT>(bitmap.height);
  Com<IWICBitmapEncoder> encoder;
  Check(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out()), "CreateEncoder");
  Check(encoder->Initialize(stream, WICBitmapEncoderNoCache), "IWICBitmapEncoder::Initialize");
  Com<IWICBitmapFrameEncode> frame;
  Check(encoder->CreateNewFrame(frame.Out(), nullptr), "CreateNewFrame");
  Check(frame->Initialize(nullptr), "IWICBitmapFrameEncode::Initialize");
  Check(frame->SetSize(width, height), "SetSize");
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  Check(frame->SetPixelFormat(&format), "SetPixelFormat");
  // SetPixelFormat may swap the wanted format for the nearest one the encoder supports and still
  // succeed. Writing on regardless would have the bytes read in the wrong layout.
  if (!IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA))
    throw Exception("PNG encoder refused BGRA");
  // WritePixels takes a non-const buffer but only reads it.
  auto* pixels = reinterpret_cast<BYTE*>(const_cast<Color*>(bitmap.pixels.data()));
  Check(frame->WritePixels(height, width * 4, static_cast<UINT>(bitmap.pixels.size() * 4), pixels),
        "WritePixels");
  // The frame is committed before the encoder, and the PNG is complete only after both.
  Check(frame->Commit(), "IWICBitmapFrameEncode::Commit");
  Check(encoder->Commit(), "IWICBitmapEncoder::Commit");
}

}  // namespace

// ---- Window renderer ----

struct D2DWindowRenderer::Impl {
  HWND hwnd;
  Com<ID2D1HwndRenderTarget> target;
  TextCache texts;  // device-independent: it outlives a lost target
  // In device pixels; 0 means not known yet, in which case EnsureTarget asks the window.
  UINT width = 0, height = 0;

  // Makes the target on first need and again after one was dropped, with the last known size.
  // Throws when it cannot be made.
  void EnsureTarget() {
    if (target) return;
    if (width == 0 || height == 0) {
      RECT rc{};
      GetClientRect(hwnd, &rc);
      // A minimised window has an empty client area, so each side is held to at least one pixel.
      width = static_cast<UINT>(std::max<LONG>(1, rc.right - rc.left));
      height = static_cast<UINT>(std::max<LONG>(1, rc.bottom - rc.top));
    }
    D2D1_RENDER_TARGET_PROPERTIES props{};
    props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
    props.pixelFormat = {DXGI_FORMAT_UNKNOWN, D2D1_ALPHA_MODE_UNKNOWN};
    props.dpiX = props.dpiY = 96;  // we scale ourselves: one unit is one device pixel
    // Frames keep our own pace; EndDraw does not wait for the display's refresh on the UI
    // thread (under wine that wait is most of a frame).
    D2D1_HWND_RENDER_TARGET_PROPERTIES hwndProps{hwnd, {width, height},
                                                 D2D1_PRESENT_OPTIONS_IMMEDIATELY};
    Check(Shared().d2d->CreateHwndRenderTarget(&props, &hwndProps, target.Out()),
          "CreateHwndRenderTarget");
  }
};

D2DWindowRenderer::D2DWindowRenderer(HWND__* hwnd) : impl_(std::make_unique<Impl>()) {
  impl_->hwnd = hwnd;
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header's users
// do not see.
D2DWindowRenderer::~D2DWindowRenderer() = default;

void D2DWindowRenderer::Resize(int width, int height) {
  impl_->width = static_cast<UINT>(std::max(1, width));
  impl_->height = static_cast<UINT>(std::max(1, height));
  if (impl_->target) {
    const D2D1_SIZE_U size{impl_->width, impl_->height};
    // A target that cannot be resized is dropped; the size is already stored, so the next Render
    // builds a new one to fit.
    if (FAILED(impl_->target->Resize(&size))) impl_->target.Reset();
  }
}

// Returns true only for a frame that was painted and presented. In every other case the scene
// keeps its dirty flag, so the caller can tell that it still needs drawing.
bool D2DWindowRenderer::Render(Scene& scene, double dpi_scale) {
  try {
    impl_->EnsureTarget();
  } catch (const Exception&) {
    return false;
  }
  ID2D1HwndRenderTarget* target = impl_->target.Get();
  // A fully covered window would show nothing of the frame, so the drawing is spared.
  if ((target->CheckWindowState() & D2D1_WINDOW_STATE_OCCLUDED) != 0) return false;
  target->BeginDraw();
  const D2D1_COLOR_F clear = ColorF(0xFFFFFFFF);
  // The target is kept between frames and still carries the last matrix the painter set.
  target->SetTransform(D2D1_MATRIX_3X2_F{1, 0, 0, 1, 0, 0});
  target->Clear(&clear);
  bool painted = true;
  try {
    PaintInto(target, scene, dpi_scale, impl_->texts);
  } catch (const Exception&) {
    painted = false;  // a resource could not be made; the frame ends below all the same
  }
  // Reached after a failed painting as well, because an open BeginDraw must be closed before the
  // target can be used again.
  const HRESULT hr = target->EndDraw(nullptr, nullptr);
  // Any failure leads here, not just the request for a new target. The cached layouts stay, since
  // they do not belong to the target.
  if (hr == static_cast<HRESULT>(D2DERR_RECREATE_TARGET) || FAILED(hr)) {
    // The device was lost: build a new target and draw again on the next paint.
    impl_->target.Reset();
    InvalidateRect(impl_->hwnd, nullptr, FALSE);
    return false;
  }
  if (painted) scene.ClearDirty();
  return painted;
}

// ---- Offscreen ----

Bitmap RenderSceneToBitmap(const Scene& scene, double scale) {
  // Declared before `off` so that it is destroyed after it, when the COM pointers in there have
  // been released.
  ComApartment com;  // for the imaging calls
  Offscreen off;
  RenderOffscreen(scene, scale, off);
  return ReadPixels(off);
}

void RenderSceneToPng(const Scene& scene, double scale, const std::string& path) {
  ComApartment com;  // for the imaging calls
  Offscreen off;
  RenderOffscreen(scene, scale, off);
  // Already converted to straight alpha, which is what WritePng hands to the encoder.
  Bitmap pixels = ReadPixels(off);

  Com<IWICStream> stream;
  Check(off.wic->CreateStream(stream.Out()), "IWICImagingFactory::CreateStream");
  const std::wstring wide_path = win32::Widen(path);
  if (FAILED(stream->InitializeFromFilename(wide_path.c_str(), GENERIC_WRITE))) {
    throw Exception("Unable to write " + path);
  }
  WritePng(off.wic.Get(), stream.Get(), pixels);
}

std::string EncodePng(const Bitmap& bitmap) {
  // The signs are checked first, so the multiplication below only sees positive sizes.
  if (bitmap.width < 1 || bitmap.height < 1 ||
      bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.height) {
    throw Exception("Unable to create an image for the bitmap");
  }
  ComApartment com;  // for the imaging calls
  Com<IWICImagingFactory> wic;
  Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         __uuidof(IWICImagingFactory), reinterpret_cast<void**>(wic.Out())),
        "CoCreateInstance(WICImagingFactory)");
  Com<IStream> stream;
  // TRUE makes the stream free its memory with its last release, so the handle fetched below must
  // not be freed here.
  Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), "CreateStreamOnHGlobal");
  WritePng(wic.Get(), stream.Get(), bitmap);
  STATSTG stat{};
  // The memory block can be larger than what was written, so the length is taken from the stream
  // and not from the block.
  Check(stream->Stat(&stat, STATFLAG_NONAME), "IStream::Stat");
  HGLOBAL memory = nullptr;
  Check(GetHGlobalFromStream(stream.Get(), &memory), "GetHGlobalFromStream");
  const auto* bytes = static_cast<const char*>(GlobalLock(memory));
  if (bytes == nullptr) throw Exception("Unable to encode the bitmap as PNG");
  // Copies the bytes while the block is locked; the pointer is of no use after the unlock.
  std::string out(bytes, static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return out;
}

}  // namespace qv::scene
