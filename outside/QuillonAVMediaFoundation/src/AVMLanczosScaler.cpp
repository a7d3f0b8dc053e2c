#include "outside/QuillonAVMediaFoundation/AVMLanczosScaler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace outside::QuillonAVMediaFoundation {

namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
constexpr int kLobes = 3;
constexpr int kLargestSide = 65536;
// Between the passes a sample keeps 6 bits below the 8-bit level: 255 with the filter's
// overshoot stays well inside 16 bits, and the second pass's sums inside 32.
constexpr int kColumnShift = kWeightBits - 6;
constexpr int kRowShift = kWeightBits + 6;

double lanczos(double x) {
    x = std::abs(x);
    if (x < 1e-12) return 1.0;
    if (x >= kLobes) return 0.0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each output position, the input positions within the filter's reach, their weights
// normalised to one in fixed point; positions past an edge count as the edge's sample.
AVMLanczosScaler::Weights weightsFor(int input, int output, int block) {
    const double scale = double(input) / double(output);
    const double stretch = std::max(1.0, scale);
    const double support = kLobes * stretch;
    AVMLanczosScaler::Weights w;
    w.taps = std::min(input, static_cast<int>(std::ceil(2 * support)) + 1);
    const int stride = (w.taps + block - 1) / block * block;
    w.start.resize(static_cast<std::size_t>(output));
    w.values.assign(static_cast<std::size_t>(output) * static_cast<std::size_t>(stride), 0);
    std::vector<double> raw(static_cast<std::size_t>(w.taps));
    for (int i = 0; i < output; ++i) {
        const double center = (i + 0.5) * scale - 0.5;
        const int first = static_cast<int>(std::floor(center - support)) + 1;
        const int last = static_cast<int>(std::ceil(center + support)) - 1;
        const int start = std::clamp(first, 0, input - w.taps);
        std::fill(raw.begin(), raw.end(), 0.0);
        double sum = 0;
        for (int p = first; p <= last; ++p) {
            const double v = lanczos((p - center) / stretch);
            raw[static_cast<std::size_t>(std::clamp(p, 0, input - 1) - start)] += v;
            sum += v;
        }
        std::int16_t* q = &w.values[static_cast<std::size_t>(i) * static_cast<std::size_t>(stride)];
        int total = 0;
        int largest = 0;
        for (int k = 0; k < w.taps; ++k) {
            q[k] = static_cast<std::int16_t>(std::lround(raw[static_cast<std::size_t>(k)] / sum * kWeightOne));
            total += q[k];
            if (q[k] > q[largest]) largest = k;
        }
        // The weights sum to exactly one: a flat picture stays flat.
        q[largest] = static_cast<std::int16_t>(q[largest] + (kWeightOne - total));
        w.start[static_cast<std::size_t>(i)] = start;
    }
    return w;
}

#if !defined(__SSE2__)
std::uint8_t level(std::int32_t sum) {
    return static_cast<std::uint8_t>(std::clamp((sum + (1 << (kRowShift - 1))) >> kRowShift, 0, 255));
}
#endif

// Two 16-bit weights side by side, the first in the low half, as a multiply-add pairs them.
std::int32_t weightPair(std::int16_t first, std::int16_t second) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(first)) |
                                     static_cast<std::uint32_t>(static_cast<std::uint16_t>(second)) << 16);
}

// A pair of weights in each of four lanes.
struct alignas(16) WeightVector {
    std::int32_t lanes[4];
};

#if defined(__SSE2__)
__m128i weightsAt(const WeightVector* weights, int pair) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(weights[pair].lanes));
}
#endif

}  // namespace

AVMLanczosScaler::AVMLanczosScaler(int inputWidth, int inputHeight, int outputWidth, int outputHeight)
    : inputWidth_(inputWidth),
      inputHeight_(inputHeight),
      outputWidth_(outputWidth),
      outputHeight_(outputHeight),
      horizontal_(weightsFor(inputWidth, outputWidth, 2)),
      vertical_(weightsFor(inputHeight, outputHeight, 1)) {}

std::shared_ptr<const AVMLanczosScaler> AVMLanczosScaler::scalerForSizes(int inputWidth, int inputHeight,
                                                                        int outputWidth, int outputHeight) {
    for (const int side : {inputWidth, inputHeight, outputWidth, outputHeight})
        if (side <= 0 || side > kLargestSide) return nullptr;
    // A stream of frames keeps its sizes: the last few scalers are kept for the next frames.
    static std::mutex mutex;
    static std::deque<std::shared_ptr<const AVMLanczosScaler>> recent;
    constexpr std::size_t kKept = 4;
    {
        std::lock_guard lock(mutex);
        for (const auto& scaler : recent)
            if (scaler->inputWidth_ == inputWidth && scaler->inputHeight_ == inputHeight &&
                scaler->outputWidth_ == outputWidth && scaler->outputHeight_ == outputHeight)
                return scaler;
    }
    auto made = std::make_shared<const AVMLanczosScaler>(inputWidth, inputHeight, outputWidth, outputHeight);
    std::lock_guard lock(mutex);
    recent.push_front(made);
    if (recent.size() > kKept) recent.pop_back();
    return made;
}

void AVMLanczosScaler::scale(const std::uint8_t* input, std::size_t inputStride, std::uint8_t* output,
                             std::size_t outputStride, AVMLanczosOutputLayout layout) const {
    const auto samples = static_cast<std::size_t>(inputWidth_) * 3;
    const int hStride = (horizontal_.taps + 1) / 2 * 2;
    const int vPairs = (vertical_.taps + 1) / 2;
    // The column pass's row, three samples a pixel as the input has them (and a pixel of
    // zeros past the end).
    std::vector<std::int16_t> row(samples + 16, 0);
    // The same row for the row pass: at each pixel x its samples and the next pixel's,
    // side by side (R x, R x+1, G x, G x+1, B x, B x+1, and two unused), so that one
    // multiply-add takes two taps of all three colours. The padded last taps read zeros
    // past the row's end.
    const std::size_t pairPixels = static_cast<std::size_t>(inputWidth_) + static_cast<std::size_t>(hStride) + 1;
    std::vector<std::int16_t> pairs(pairPixels * 8, 0);
    const bool argb = layout == AVMLanczosOutputLayout::argb32;
    const std::size_t pixelSize = argb ? 4 : 3;
#if defined(__SSE2__)
    // Each pair of weights repeated across a vector, as the multiply-adds take them.
    std::vector<WeightVector> columnWeights(static_cast<std::size_t>(vPairs));
    std::vector<WeightVector> rowWeights(horizontal_.values.size() / 2);
    for (std::size_t j = 0; j < rowWeights.size(); ++j)
        std::fill_n(rowWeights[j].lanes, 4, weightPair(horizontal_.values[2 * j], horizontal_.values[2 * j + 1]));
#endif

    for (int y = 0; y < outputHeight_; ++y) {
        const std::int16_t* vq = &vertical_.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(vertical_.taps)];
        const std::uint8_t* first = input + static_cast<std::size_t>(vertical_.start[static_cast<std::size_t>(y)]) * inputStride;
        std::size_t x = 0;
#if defined(__SSE2__)
        // Two input rows at a time: their samples interleaved as 16-bit pairs, each pair
        // multiplied by the two rows' weights and summed in one step.
        for (int j = 0; j < vPairs; ++j) {
            const int k = 2 * j;
            std::fill_n(columnWeights[static_cast<std::size_t>(j)].lanes, 4,
                        weightPair(vq[k], k + 1 < vertical_.taps ? vq[k + 1] : std::int16_t(0)));
        }
        const __m128i zero = _mm_setzero_si128();
        const __m128i columnRound = _mm_set1_epi32(1 << (kColumnShift - 1));
        for (; x + 16 <= samples; x += 16) {
            __m128i sums[4] = {zero, zero, zero, zero};
            for (int j = 0; j < vPairs; ++j) {
                const int k = 2 * j;
                const std::uint8_t* a = first + static_cast<std::size_t>(k) * inputStride + x;
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
                const __m128i vb = k + 1 < vertical_.taps ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + inputStride))
                                                          : zero;
                const __m128i weights = weightsAt(columnWeights.data(), j);
                const __m128i low = _mm_unpacklo_epi8(va, vb);
                const __m128i high = _mm_unpackhi_epi8(va, vb);
                sums[0] = _mm_add_epi32(sums[0], _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), weights));
                sums[1] = _mm_add_epi32(sums[1], _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), weights));
                sums[2] = _mm_add_epi32(sums[2], _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), weights));
                sums[3] = _mm_add_epi32(sums[3], _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), weights));
            }
            for (__m128i& sum : sums) sum = _mm_srai_epi32(_mm_add_epi32(sum, columnRound), kColumnShift);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&row[x]), _mm_packs_epi32(sums[0], sums[1]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&row[x + 8]), _mm_packs_epi32(sums[2], sums[3]));
        }
#endif
        for (; x < samples; ++x) {
            std::int32_t sum = 0;
            for (int k = 0; k < vertical_.taps; ++k) sum += vq[k] * first[static_cast<std::size_t>(k) * inputStride + x];
            row[x] = static_cast<std::int16_t>((sum + (1 << (kColumnShift - 1))) >> kColumnShift);
        }
        int px = 0;
#if defined(__SSE2__)
        // R0 G0 B0 R1 G1 B1 R2 G2 beside the same moved on by a pixel gives R0 R1 G0 G1 B0 B1.
        for (; px < inputWidth_; ++px) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row[static_cast<std::size_t>(px) * 3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&pairs[static_cast<std::size_t>(px) * 8]),
                             _mm_unpacklo_epi16(here, _mm_srli_si128(here, 6)));
        }
#endif
        for (; px < inputWidth_; ++px) {
            const std::int16_t* here = &row[static_cast<std::size_t>(px) * 3];
            std::int16_t* pair = &pairs[static_cast<std::size_t>(px) * 8];
            for (int c = 0; c < 3; ++c) {
                pair[2 * c] = here[c];
                pair[2 * c + 1] = here[3 + c];
            }
        }

        std::uint8_t* out = output + static_cast<std::size_t>(y) * outputStride;
        for (int i = 0; i < outputWidth_; ++i, out += pixelSize) {
            const std::size_t weightIndex = static_cast<std::size_t>(i) * static_cast<std::size_t>(hStride);
            const std::int16_t* p = &pairs[static_cast<std::size_t>(horizontal_.start[static_cast<std::size_t>(i)]) * 8];
            std::uint8_t rgb[4];
#if defined(__SSE2__)
            const WeightVector* weights = &rowWeights[weightIndex / 2];
            // Two sums, so that each multiply-add does not wait for the one before.
            __m128i sum = _mm_setzero_si128();
            __m128i other = _mm_setzero_si128();
            const int pairCount = hStride / 2;
            int j = 0;
            for (; j + 2 <= pairCount; j += 2, p += 32) {
                sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), weightsAt(weights, j)));
                other = _mm_add_epi32(
                    other, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), weightsAt(weights, j + 1)));
            }
            if (j < pairCount)
                sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), weightsAt(weights, j)));
            sum = _mm_add_epi32(sum, other);
            sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kRowShift - 1))), kRowShift);
            const __m128i words = _mm_packs_epi32(sum, sum);
            const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
            std::memcpy(rgb, &packed, 4);
#else
            const std::int16_t* hq = &horizontal_.values[weightIndex];
            std::int32_t sums[3] = {0, 0, 0};
            for (int k = 0; k < hStride; k += 2, p += 16)
                for (int c = 0; c < 3; ++c) sums[c] += std::int32_t(hq[k]) * p[2 * c] + std::int32_t(hq[k + 1]) * p[2 * c + 1];
            for (int c = 0; c < 3; ++c) rgb[c] = level(sums[c]);
#endif
            if (argb) {
                out[0] = 255;
                out[1] = rgb[0];
                out[2] = rgb[1];
                out[3] = rgb[2];
            } else {
                out[0] = rgb[0];
                out[1] = rgb[1];
                out[2] = rgb[2];
            }
        }
    }
}

}  // namespace outside::QuillonAVMediaFoundation
