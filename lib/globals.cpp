// The library's exported data: default configuration, messages, tables.
#include "records.h"

// is_config accepts this record by its address, while remove_config refuses it, so ALfreeconfig
// never passes it to free(). The values are matched to the fields by position, so their order must
// follow the record's declaration.
ALconfigrec _ALdefault_config = {
    AL_CONFIG_MAGIC,     // magic
    100000,              // queue size
    AL_SAMPLE_16,        // width
    AL_SAMPFMT_TWOSCOMP, // sample format
    AL_STEREO,           // channels
    1.0,                 // floatmax
    AL_DEFAULT_DEVICE,   // device
    0,                   // port style
};

// Indexed by error code, so the order is fixed: entry 1 is the bad port handle, 2 the bad
// configuration, 6 the lack of memory. The null entries keep the places of codes without a
// message; dropping the two after the fillpoint would move the buffer address message from 14 to
// 12. al::report passes each entry on as a printf-style format with the function's name first and
// at most one value after it, so a changed conversion must still match what the callers pass: an
// int for %d, a string for %s.
const char *_ALerrortab[AL_NERRORS] = {
    "%s is not implemented on this system\n",
    "%s: invalid port handle: %d\n",
    "%s: invalid config handle: %d\n",
    "%s: invalid device parameter: %d\n",
    "%s: unable to access audio device %s\n",
    "%s: invalid direction string '%s'\n",
    "%s: operation ran out of memory\n",
    "%s: all audio ports are in use\n",
    "%s: invalid sample width: %d\n",
    "%s: audio system is in an illegal state\n",
    "%s: invalid queue size: %d\n",
    "%s: invalid fillpoint: %d\n",
    nullptr,
    nullptr,
    "%s: invalid param/value buffer address: %d\n",
    "%s: cannot have negative bufferlength %d\n",
    "%s: cannot have odd bufferlength %d\n",
    "%s: invalid number of channels: %d\n",
    "%s: invalid audio device parameter: %d\n",
    "%s: invalid sample format: %d\n",
    nullptr,
    "%s: transfer size (%d) must be a multiple of # channels\n",
    "%s: floatmax must be nonzero\n",
    "%s: invalid port style: %d\n",
};

// Only the text is const; the pointer itself can be set to another path.
const char *_ALhdsp0master = DRV_MASTER_PATH;

// Driver rate codes with their rates and AES-sync flags (wire.h).
#define AL_RATE_ROW(code, hz, sync) {code, hz, sync},
// The lookups in lib/getparams.cpp scan from the front and stop at the first row with the code, so
// the order of rows matters wherever two of them share one.
const ALratetabrec _ALrate_table[48] = {DRV_RATE_CODES(AL_RATE_ROW)};
#undef AL_RATE_ROW
// Turns each row into +1, so that the list after a leading 0 adds up to its own length at compile
// time.
#define AL_COUNT_ROW(code, hz, sync) +1
// A list that is too long would not fit the array anyway, but one that is too short would compile,
// with the missing rows filled with zeros that a search for code 0 could match.
static_assert(0 DRV_RATE_CODES(AL_COUNT_ROW) == 48, "the rate table has 48 rows");
#undef AL_COUNT_ROW

// Bounds the searches of the table, so it must change together with the array size and the
// asserted count: a larger value would read past the end, a smaller one would hide the last rows.
const int _ALrate_table_size = 48;

// Output attenuation index to multiplier: entry 0 is full scale, entry k
// (255 - k) * 32767, down to silence at 255.
const int _AL_atten_table[256] = {
    8388607, 8322818, 8290051, 8257284, 8224517, 8191750, 8158983, 8126216,
    8093449, 8060682, 8027915, 7995148, 7962381, 7929614, 7896847, 7864080,
    7831313, 7798546, 7765779, 7733012, 7700245, 7667478, 7634711, 7601944,
    7569177, 7536410, 7503643, 7470876, 7438109, 7405342, 7372575, 7339808,
    7307041, 7274274, 7241507, 7208740, 7175973, 7143206, 7110439, 7077672,
    7044905, 7012138, 6979371, 6946604, 6913837, 6881070, 6848303, 6815536,
    6782769, 6750002, 6717235, 6684468, 6651701, 6618934, 6586167, 6553400,
    6520633, 6487866, 6455099, 6422332, 6389565, 6356798, 6324031, 6291264,
    6258497, 6225730, 6192963, 6160196, 6127429, 6094662, 6061895, 6029128,
    5996361, 5963594, 5930827, 5898060, 5865293, 5832526, 5799759, 5766992,
    5734225, 5701458, 5668691, 5635924, 5603157, 5570390, 5537623, 5504856,
    5472089, 5439322, 5406555, 5373788, 5341021, 5308254, 5275487, 5242720,
    5209953, 5177186, 5144419, 5111652, 5078885, 5046118, 5013351, 4980584,
    4947817, 4915050, 4882283, 4849516, 4816749, 4783982, 4751215, 4718448,
    4685681, 4652914, 4620147, 4587380, 4554613, 4521846, 4489079, 4456312,
    4423545, 4390778, 4358011, 4325244, 4292477, 4259710, 4226943, 4194176,
    4161409, 4128642, 4095875, 4063108, 4030341, 3997574, 3964807, 3932040,
    3899273, 3866506, 3833739, 3800972, 3768205, 3735438, 3702671, 3669904,
    3637137, 3604370, 3571603, 3538836, 3506069, 3473302, 3440535, 3407768,
    3375001, 3342234, 3309467, 3276700, 3243933, 3211166, 3178399, 3145632,
    3112865, 3080098, 3047331, 3014564, 2981797, 2949030, 2916263, 2883496,
    2850729, 2817962, 2785195, 2752428, 2719661, 2686894, 2654127, 2621360,
    2588593, 2555826, 2523059, 2490292, 2457525, 2424758, 2391991, 2359224,
    2326457, 2293690, 2260923, 2228156, 2195389, 2162622, 2129855, 2097088,
    2064321, 2031554, 1998787, 1966020, 1933253, 1900486, 1867719, 1834952,
    1802185, 1769418, 1736651, 1703884, 1671117, 1638350, 1605583, 1572816,
    1540049, 1507282, 1474515, 1441748, 1408981, 1376214, 1343447, 1310680,
    1277913, 1245146, 1212379, 1179612, 1146845, 1114078, 1081311, 1048544,
    1015777, 983010, 950243, 917476, 884709, 851942, 819175, 786408,
    753641, 720874, 688107, 655340, 622573, 589806, 557039, 524272,
    491505, 458738, 425971, 393204, 360437, 327670, 294903, 262136,
    229369, 196602, 163835, 131068, 98301, 65534, 32767, 0,
};
