#include "quillxf_coefficients.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "jpeg_meta.h"
#include "quillxf_libjpeg.h"

// clang-format off
#include <jerror.h>
// clang-format on

// Why own code: libjpeg transforms coefficients only in jpegtran's helper
// source, which is no part of the installed library; the transform is
// written here from the DCT's symmetries.
//
// A block of pixels mirrored left to right has its coefficient (u, v)
// (u the horizontal, v the vertical frequency) multiplied by (-1)^u, since
// the basis function cos((2x + 1) u pi / 16) at x and at 7 - x differs by
// that sign; top to bottom likewise by (-1)^v. A block transposed has
// (v, u) where it had (u, v). Every transform of the square is made of
// these: rotating right mirrors the source's rows and transposes, rotating
// left mirrors its columns and transposes. The blocks move on the same
// pattern within each component.
//
// The edges: a mirror moves the blocks within whole MCUs only (for a
// single component, whole blocks). The partial MCUs at the right and the
// bottom edge would land on the other side, where no partial MCU can be:
// they are dropped (the output shrinks to whole MCUs), unless the image is
// smaller than one MCU in that direction, which is then left unmirrored, as
// jpegtran's -trim does.

namespace quill::xf {

namespace {

struct Geometry {
    bool transpose = false, flipX = false, flipY = false;
};

Geometry GeometryOf(TTransformCode code) {
    switch (code) {
        case TTransformCode::RotateRight:  // the source's rows mirrored, then transposed
            return {true, false, true};
        case TTransformCode::Rotate180:
            return {false, true, true};
        case TTransformCode::RotateLeft:  // the source's columns mirrored, then transposed
            return {true, true, false};
        case TTransformCode::FlipVertical:
            return {false, false, true};
        case TTransformCode::FlipHorizontal:
            return {false, true, false};
        case TTransformCode::Transpose:
            return {true, false, false};
        case TTransformCode::Transverse:
            break;
    }
    return {true, true, true};
}

quill::jpeg::JpegFailure FailureOf(int messageCode) {
    switch (messageCode) {
        case JERR_OUT_OF_MEMORY:
        case JERR_NO_BACKING_STORE:
            return quill::jpeg::JpegFailure::NoMemory;
        case JERR_BAD_MCU_SIZE:
        case JERR_BAD_SAMPLING:
        case JERR_COMPONENT_COUNT:
        case JERR_NOT_COMPILED:
        case JERR_NOTIMPL:
        case JERR_SOF_UNSUPPORTED:
            return quill::jpeg::JpegFailure::SamplingLayout;
        case JERR_BAD_PRECISION:
            return quill::jpeg::JpegFailure::HighPrecision;
        case JERR_EMPTY_IMAGE:
            return quill::jpeg::JpegFailure::HeightAtEnd;
        case JERR_IMAGE_TOO_BIG:
        case JERR_WIDTH_OVERFLOW:
            return quill::jpeg::JpegFailure::TooLarge;
        default:
            return quill::jpeg::JpegFailure::Corrupt;
    }
}

// The rows of a coefficient array, all held in memory (libjpeg keeps every
// virtual array in memory unless JPEGMEM limits it, and then fails before
// this: there is no backing store), so the pointers stay valid.
JBLOCKROW* Rows(j_decompress_ptr info, jvirt_barray_ptr array, JDIMENSION count, bool writable) {
    auto* rows = static_cast<JBLOCKROW*>((*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info),
                                                                   JPOOL_IMAGE, sizeof(JBLOCKROW) * count));
    for (JDIMENSION r = 0; r < count; ++r)
        rows[r] = (*info->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(info), array, r, 1,
                                                   writable ? TRUE : FALSE)[0];
    return rows;
}

JDIMENSION RoundUp(JDIMENSION value, int multiple) {
    return (value + JDIMENSION(multiple) - 1) / JDIMENSION(multiple) * JDIMENSION(multiple);
}

JDIMENSION DivideRoundingUp(unsigned long long a, unsigned long long b) {
    return JDIMENSION((a + b - 1) / b);
}

// What the transform does to one component, in blocks.
struct ComponentPlan {
    JDIMENSION sourceColumns, sourceRows;  // as allocated (whole MCUs)
    JDIMENSION mirrorColumns, mirrorRows;  // the whole MCUs that mirror
    JDIMENSION columns, rows;              // of the output, real blocks
    JDIMENSION allocatedColumns, allocatedRows;
};

// The output's frame and each component's blocks.
struct Plan {
    JDIMENSION width = 0, height = 0;
    int horizontal[MAX_COMPONENTS] = {}, vertical[MAX_COMPONENTS] = {};  // sampling factors
    ComponentPlan components[MAX_COMPONENTS];
};

Plan PlanOutput(const jpeg_decompress_struct& source, TTransformCode code, const Geometry& g) {
    Plan plan;
    const bool single = source.num_components == 1;
    const int mcuWidth = single ? 8 : 8 * source.max_h_samp_factor;
    const int mcuHeight = single ? 8 : 8 * source.max_v_samp_factor;
    const JDIMENSION mcuColumns = source.image_width / JDIMENSION(mcuWidth);
    const JDIMENSION mcuRows = source.image_height / JDIMENSION(mcuHeight);
    // Frames are at most 65535 pixels a side.
    const jpeg::FrameSize size = jpeg::TransformedFrameSize(int(source.image_width), int(source.image_height),
                                                            mcuWidth, mcuHeight, code);
    plan.width = JDIMENSION(size.width);
    plan.height = JDIMENSION(size.height);
    int maxH = 1, maxV = 1;
    for (int c = 0; c < source.num_components; ++c) {
        const jpeg_component_info& in = source.comp_info[c];
        plan.horizontal[c] = g.transpose ? in.v_samp_factor : in.h_samp_factor;
        plan.vertical[c] = g.transpose ? in.h_samp_factor : in.v_samp_factor;
        if (plan.horizontal[c] > maxH) maxH = plan.horizontal[c];
        if (plan.vertical[c] > maxV) maxV = plan.vertical[c];
    }
    for (int c = 0; c < source.num_components; ++c) {
        const jpeg_component_info& in = source.comp_info[c];
        ComponentPlan& p = plan.components[c];
        p.sourceColumns = RoundUp(in.width_in_blocks, in.h_samp_factor);
        p.sourceRows = RoundUp(in.height_in_blocks, in.v_samp_factor);
        p.mirrorColumns = mcuColumns * JDIMENSION(single ? 1 : in.h_samp_factor);
        p.mirrorRows = mcuRows * JDIMENSION(single ? 1 : in.v_samp_factor);
        // As libjpeg counts a component's blocks.
        p.columns = DivideRoundingUp(1ULL * plan.width * JDIMENSION(plan.horizontal[c]), 8ULL * maxH);
        p.rows = DivideRoundingUp(1ULL * plan.height * JDIMENSION(plan.vertical[c]), 8ULL * maxV);
        p.allocatedColumns = RoundUp(p.columns, plan.horizontal[c]);
        p.allocatedRows = RoundUp(p.rows, plan.vertical[c]);
    }
    return plan;
}

void ApplyPlan(const Plan& plan, int components, j_compress_ptr target) {
    target->image_width = plan.width;
    target->image_height = plan.height;
    for (int c = 0; c < components; ++c) {
        target->comp_info[c].h_samp_factor = plan.horizontal[c];
        target->comp_info[c].v_samp_factor = plan.vertical[c];
    }
}

void TransposeQuantizationTables(j_compress_ptr target) {
    for (JQUANT_TBL* table : target->quant_tbl_ptrs) {
        if (!table) continue;
        for (int v = 0; v < DCTSIZE; ++v)
            for (int u = v + 1; u < DCTSIZE; ++u) {
                const UINT16 kept = table->quantval[v * DCTSIZE + u];
                table->quantval[v * DCTSIZE + u] = table->quantval[u * DCTSIZE + v];
                table->quantval[u * DCTSIZE + v] = kept;
            }
    }
}

void TransformComponent(j_decompress_ptr source, jvirt_barray_ptr from, jvirt_barray_ptr to,
                        const ComponentPlan& p, const Geometry& g) {
    JBLOCKROW* in = Rows(source, from, p.sourceRows, false);
    JBLOCKROW* out = Rows(source, to, p.allocatedRows, true);
    for (JDIMENSION y = 0; y < p.rows; ++y)
        for (JDIMENSION x = 0; x < p.columns; ++x) {
            JDIMENSION sx = g.transpose ? y : x, sy = g.transpose ? x : y;
            const bool mirrorX = g.flipX && sx < p.mirrorColumns;
            const bool mirrorY = g.flipY && sy < p.mirrorRows;
            if (mirrorX) sx = p.mirrorColumns - 1 - sx;
            if (mirrorY) sy = p.mirrorRows - 1 - sy;
            if (sx >= p.sourceColumns || sy >= p.sourceRows) continue;  // cannot be: the sizes match
            TransformBlock(in[sy][sx], out[y][x], mirrorX, mirrorY, g.transpose);
        }
}

// The libjpeg work. It may jump back here from any call, so only plain C
// objects live in this frame; `destination->data` is the caller's to free.
bool Transcode(const uint8_t* jpeg, size_t size, TTransformCode code, GrowingDestination* destination,
               size_t* written, quill::jpeg::JpegFailure* failure, char* detail) {
    LibjpegPair pair;
    PrepareLibjpegPair(pair);
    if (setjmp(pair.errors.jump)) {
        *failure = FailureOf(pair.errors.pub.msg_code);
        (*pair.errors.pub.format_message)(reinterpret_cast<j_common_ptr>(&pair.source), detail);
        CloseLibjpegPair(pair);
        return false;
    }
    OpenLibjpegPair(pair, jpeg, size);
    jpeg_decompress_struct& source = pair.source;
    jpeg_compress_struct& target = pair.target;
    LibjpegErrors& errors = pair.errors;
    jpeg_read_header(&source, TRUE);
    if (!AllMarkersWhole(source)) ERREXIT(&source, JERR_BAD_LENGTH);
    if (source.num_components > MAX_COMPONENTS) ERREXIT(&source, JERR_COMPONENT_COUNT);

    const Geometry g = GeometryOf(code);
    // The output's arrays must be asked for before the source's coefficients
    // are read, when libjpeg makes them all.
    const Plan plan = PlanOutput(source, code, g);
    jvirt_barray_ptr transformed[MAX_COMPONENTS];
    for (int c = 0; c < source.num_components; ++c)
        transformed[c] = (*source.mem->request_virt_barray)(
            reinterpret_cast<j_common_ptr>(&source), JPOOL_IMAGE, TRUE, plan.components[c].allocatedColumns,
            plan.components[c].allocatedRows, JDIMENSION(plan.vertical[c]));
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
    // A warning means damaged data that the library patched over.
    if (errors.pub.num_warnings != 0) ERREXIT(&source, errors.pub.msg_code);
    for (int c = 0; c < source.num_components; ++c)
        TransformComponent(&source, coefficients[c], transformed[c], plan.components[c], g);
    // After the reading: the tables the components really used.
    jpeg_copy_critical_parameters(&source, &target);
    ApplyPlan(plan, source.num_components, &target);
    if (g.transpose) TransposeQuantizationTables(&target);

    target.arith_code = source.arith_code;
    target.optimize_coding = source.arith_code ? FALSE : TRUE;
    if (source.progressive_mode) jpeg_simple_progression(&target);
    // The source's own JFIF and Adobe segments are among the copied ones.
    target.write_JFIF_header = FALSE;
    target.write_Adobe_marker = FALSE;
    target.dest = &destination->pub;
    jpeg_write_coefficients(&target, transformed);
    CopyMarkers(source, &target);
    jpeg_finish_compress(&target);
    jpeg_finish_decompress(&source);
    *written = BytesWritten(*destination);
    const bool ok = errors.pub.num_warnings == 0;
    if (!ok) {
        *failure = quill::jpeg::JpegFailure::Corrupt;
        (*errors.pub.format_message)(reinterpret_cast<j_common_ptr>(&source), detail);
    }
    CloseLibjpegPair(pair);
    return ok;
}

}  // namespace

void TransformBlock(const int16_t* from, int16_t* to, bool mirrorX, bool mirrorY, bool transpose) {
    for (int v = 0; v < DCTSIZE; ++v)
        for (int u = 0; u < DCTSIZE; ++u) {
            const bool negate = (mirrorX && (u & 1)) != (mirrorY && (v & 1));
            const int16_t value = from[v * DCTSIZE + u];
            to[transpose ? u * DCTSIZE + v : v * DCTSIZE + u] = negate ? int16_t(-value) : value;
        }
}

bool TransformCoefficients(const uint8_t* jpeg, size_t size, TTransformCode code,
                           std::vector<unsigned char>& out, quill::jpeg::JpegFailure& failure,
                           std::string& detail) {
    failure = quill::jpeg::JpegFailure::Unknown;
    if (size == 0) return false;
    GrowingDestination destination;
    if (!StartGrowingDestination(destination, size + size / 8 + 65536)) {
        failure = quill::jpeg::JpegFailure::NoMemory;
        detail = "not enough memory";
        return false;
    }
    size_t written = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok = Transcode(jpeg, size, code, &destination, &written, &failure, message);
    if (ok) {
        TakeWritten(destination, written, out);
        failure = quill::jpeg::JpegFailure::None;
        detail.clear();
    } else {
        std::free(destination.data);
        detail = message;
    }
    return ok;
}

}  // namespace quill::xf
