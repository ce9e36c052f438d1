// The kernel table: every row of AL_KERNELS with its function, and the
// [family][layout] slots that ports choose from, both checked when compiled.
#include <string_view>

#include "xfers.h"

namespace al {

#define AL_TABLE_ROW_bulk(name) &name, nullptr
#define AL_TABLE_ROW_wrap(name) nullptr, &name
#define AL_TABLE_ROW(name, family, layout, kind) \
    {#name, kfamily::family, klayout::layout, kkind::kind, AL_TABLE_ROW_##kind(name)},

constexpr kernel_entry kernel_table[] = {AL_KERNELS(AL_TABLE_ROW)};

static_assert(sizeof kernel_table / sizeof kernel_table[0] == kernel_count,
              "the kernel list has seventy rows");

namespace {

#define AL_FAMILY_NAME(family) #family,
#define AL_LAYOUT_NAME(layout, name) name,
constexpr std::string_view family_names[kfamily_count] = {AL_KERNEL_FAMILIES(AL_FAMILY_NAME)};
constexpr std::string_view layout_names[klayout_count] = {AL_KERNEL_LAYOUTS(AL_LAYOUT_NAME)};
#undef AL_FAMILY_NAME
#undef AL_LAYOUT_NAME

constexpr bool is_stereo(kfamily f)
{
    return f == kfamily::WriteStereoToStereo || f == kfamily::ReadStereoFromStereo;
}

constexpr bool is_float(klayout l) { return l == klayout::f || l == klayout::d; }

// The name a kernel must have: "_AL", the family, "_", the layout, then "t"
// or "w" for a bulk or wrap kernel.  The stereo families have no wrap
// kernel and drop the letter, except the integer write kernels, which keep
// the "t".
constexpr bool name_fits(std::string_view name, kfamily f, klayout l, kkind kind)
{
    std::string_view tail = kind == kkind::wrap ? "w" : "t";
    if (f == kfamily::ReadStereoFromStereo || (f == kfamily::WriteStereoToStereo && is_float(l)))
        tail = "";
    const std::string_view family = family_names[static_cast<int>(f)];
    const std::string_view layout = layout_names[static_cast<int>(l)];
    return name.size() == 3 + family.size() + 1 + layout.size() + tail.size() &&
           name.substr(0, 3) == "_AL" && name.substr(3, family.size()) == family &&
           name.substr(3 + family.size(), 1) == "_" &&
           name.substr(4 + family.size(), layout.size()) == layout &&
           name.substr(4 + family.size() + layout.size()) == tail;
}

// Each row's name fits its family, layout and kind; no two rows share all
// three; every family has a bulk kernel for every layout, and a wrap kernel
// unless it is a stereo family.  With seventy rows that is the whole list.
// (The function pointers are &name of the row's own name, so never null;
// the sanitizer builds do not let a constant expression test that.)
constexpr bool rows_complete()
{
    int seen[kfamily_count][klayout_count][2] = {};
    for (const kernel_entry &e : kernel_table) {
        if (e.name == nullptr || e.name[0] == '\0' ||
            !name_fits(e.name, e.family, e.layout, e.kind))
            return false;
        if (e.kind == kkind::wrap && is_stereo(e.family))
            return false;
        ++seen[static_cast<int>(e.family)][static_cast<int>(e.layout)][static_cast<int>(e.kind)];
    }
    for (int f = 0; f < kfamily_count; ++f)
        for (int l = 0; l < klayout_count; ++l)
            if (seen[f][l][0] != 1 || seen[f][l][1] != (is_stereo(kfamily(f)) ? 0 : 1))
                return false;
    return true;
}
static_assert(rows_complete(), "every kernel of every family and layout, once, under its name");

} // namespace

// The slots are filled from the rows, so they cannot disagree with them.
static constexpr kernel_grid make_grid()
{
    kernel_grid g{};
    for (const kernel_entry &e : kernel_table) {
        kernel_pair &p = g.slot[static_cast<int>(e.family)][static_cast<int>(e.layout)];
        if (e.kind == kkind::bulk)
            p.bulk = e.bulk;
        else
            p.wrap = e.wrap;
    }
    return g;
}

constexpr kernel_grid kernel_pairs = make_grid();

} // namespace al
