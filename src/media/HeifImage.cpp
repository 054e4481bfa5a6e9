#include "media/HeifImage.h"

#include "media/ImageLimits.h"
#include "media/ImageScaling.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>

namespace pegwillow::HeifImage {

namespace {

struct HeifFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
    void operator()(heif_image* image) const { heif_image_release(image); }
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
template <typename T> using HeifPtr = std::unique_ptr<T, HeifFree>;

} // namespace

bool isHeif(const QByteArray& data) {
    if (data.size() < 12)
        return false;
    const int length = int(std::min<qsizetype>(data.size(), 64));
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(data.constData()), length) ==
           heif_filetype_yes_supported;
}

std::optional<QImage> thumbnail(const QByteArray& data, int maxPixels) {
    HeifPtr<heif_context> context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    if (heif_context_read_from_memory_without_copy(context.get(), data.constData(), std::size_t(data.size()),
                                                   nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
        return std::nullopt;
    HeifPtr<heif_image_handle> handle(primary);

    if (!ImageLimits::withinPixelLimit(
            QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()))))
        return std::nullopt;

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    HeifPtr<heif_decoding_options> options(heif_decoding_options_alloc());
    if (!options)
        return std::nullopt;
    options->convert_hdr_to_8bit = 1;
    // Without it a damaged or truncated file decodes "as well as possible" into a partly grey picture.
    options->strict_decoding = 1;
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get())
            .code != heif_error_Ok)
        return std::nullopt;
    HeifPtr<heif_image> image(decoded);

    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int planeWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int planeHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || planeWidth <= 0 || planeHeight <= 0)
        return std::nullopt;
    const QImage::Format format = !alpha ? QImage::Format_RGB888
                                  : heif_image_is_premultiplied_alpha(image.get())
                                      ? QImage::Format_RGBA8888_Premultiplied
                                      : QImage::Format_RGBA8888;
    const QImage borrowed(plane, planeWidth, planeHeight, stride, format);
    QImage result = downscaled(borrowed, fittedSize(borrowed.size(), maxPixels));
    // The result must not point into libheif's buffer, which goes away with `image`.
    if (result.constBits() == plane)
        result = result.copy();
    if (result.isNull())
        return std::nullopt;
    return result;
}

} // namespace pegwillow::HeifImage
