/*
 * Maps the four-character type keys of stored resources to a version and a file extension, in one
 * constant table. A row's index serves as the type's number: FileHeader::Check compares an
 * expected index with the result of Find and then passes the same index to GetVersion. Inserting,
 * moving or removing a row therefore renumbers the rows behind it and changes what an index held
 * elsewhere refers to. The data is constexpr and the functions only read it, so they share no
 * changing state and need no set-up call or locking.
 */
#include "kernel/big/resourcetypetable.h"

namespace {

// Keys of fewer than four characters are zero-padded; rows 158 to 160 are
// the save-game parts. Duplicate keys and extensions are intended: a search
// finds the first row.
constexpr ResourceTypeRow kRows[ResourceTypeTable::kRowCount + 1] = {
    {MakeTypeKey("ACI"), 0, 1, ".aci"},  // 0
    {MakeTypeKey("ACK"), 0, 5, ".ack"},  // 1
    {MakeTypeKey("ACT"), 0, 60, ".act"},  // 2
    {MakeTypeKey("AFX"), 0, 0, ".afx"},  // 3
    {MakeTypeKey("AI"), 0, 5, ".ai"},  // 4
    {MakeTypeKey("ANI"), 0, 4, ".ani"},  // 5
    {MakeTypeKey("AVR"), 0, 0, ".avr"},  // 6
    {MakeTypeKey("BVO"), 0, 2, ".bvo"},  // 7
    {MakeTypeKey("CAM"), 0, 0, ".cam"},  // 8
    {MakeTypeKey("CFG_"), 0, 1, ".cfg"},  // 9
    {MakeTypeKey("TFLG"), 0, 0, ".cfg"},  // 10
    {MakeTypeKey("GMTP"), 0, 0, ".cfg"},  // 11
    {MakeTypeKey("BON_"), 0, 1, ".cfg"},  // 12
    {MakeTypeKey("SPCF"), 0, 0, ".cfg"},  // 13
    {MakeTypeKey("SNDC"), 0, 0, ".cfg"},  // 14
    {MakeTypeKey("CHN_"), 0, 1, ".chn"},  // 15
    {MakeTypeKey("COB"), 0, 27, ".coi"},  // 16
    {MakeTypeKey("CON"), 0, 14, ".con"},  // 17
    {MakeTypeKey("CRV_"), 0, 4, ".crv"},  // 18
    {MakeTypeKey("CTB"), 0, 0, ".ctb"},  // 19
    {MakeTypeKey("DAT_"), 0, 0, ".dat"},  // 20
    {MakeTypeKey("DUSG"), 0, 1, ".dgm"},  // 21
    {MakeTypeKey("DST"), 0, 1, ".dst"},  // 22
    {MakeTypeKey("DYN"), 0, 4, ".dyn"},  // 23
    {MakeTypeKey("ECO"), 0, 4, ".eco"},  // 24
    {MakeTypeKey("EDA_"), 0, 1, ".eda"},  // 25
    {MakeTypeKey("EFC_"), 0, 1, ".efc"},  // 26
    {MakeTypeKey("EFG_"), 0, 1, ".efg"},  // 27
    {MakeTypeKey("EFL_"), 0, 1, ".efl"},  // 28
    {MakeTypeKey("ERU_"), 0, 3, ".eru"},  // 29
    {MakeTypeKey("EVE"), 0, 4, ".eve"},  // 30
    {MakeTypeKey("ENUM"), 0, 0, ".enum"},  // 31
    {MakeTypeKey("FCG_"), 0, 0, ".fcg"},  // 32
    {MakeTypeKey("FCL_"), 0, 0, ".fcl"},  // 33
    {MakeTypeKey("FCT_"), 0, 0, ".fct"},  // 34
    {MakeTypeKey("FEU_"), 0, 0, ".feu"},  // 35
    {MakeTypeKey("FFD_"), 0, 0, ".ffd"},  // 36
    {MakeTypeKey("PLX"), 0, 8, ".plx"},  // 37
    {MakeTypeKey("FOD_"), 0, 0, ".fod"},  // 38
    {MakeTypeKey("FX__"), 0, 0, ".fx"},  // 39
    {MakeTypeKey("FXH_"), 0, 0, ".fxh"},  // 40
    {MakeTypeKey("FXM_"), 0, 0, ".fxm"},  // 41
    {MakeTypeKey("FXO_"), 0, 0, ".fxo"},  // 42
    {MakeTypeKey("GBV"), 0, 1, ".gbv"},  // 43
    {MakeTypeKey("VISU"), 0, 0, ".geo"},  // 44
    {MakeTypeKey("EFF"), 0, 1, ".gfx"},  // 45
    {MakeTypeKey("GG"), 0, 0, ".gg"},  // 46
    {MakeTypeKey("GML_"), 0, 2, ".gml"},  // 47
    {MakeTypeKey("GMS_"), 0, 1, ".gms"},  // 48
    {MakeTypeKey("GRI"), 0, 0, ".gri"},  // 49
    {MakeTypeKey("GRP_"), 0, 0, ".grp"},  // 50
    {MakeTypeKey("GZ"), 0, 7, ".gzn"},  // 51
    {MakeTypeKey("SPCH"), 0, 0, ".h"},  // 52
    {MakeTypeKey("HSPC"), 0, 0, ".h"},  // 53
    {MakeTypeKey("PVH_"), 0, 0, ".h"},  // 54
    {MakeTypeKey("TRLR"), 0, 0, ".h"},  // 55
    {MakeTypeKey("NKH"), 0, 0, ".h"},  // 56
    {MakeTypeKey("TXTH"), 0, 0, ".h"},  // 57
    {MakeTypeKey("HE__"), 0, 1, ".he"},  // 58
    {MakeTypeKey("GRP"), 0, 2, ".igr"},  // 59
    {MakeTypeKey("IK3"), 0, 0, ".ik3"},  // 60
    {MakeTypeKey("INL"), 0, 0, ".inl"},  // 61
    {MakeTypeKey("SCR"), 0, 1, ".ins"},  // 62
    {MakeTypeKey("NK_"), 0, 3, ".kit"},  // 63
    {MakeTypeKey("LCFG"), 0, 0, ".lcfg"},  // 64
    {MakeTypeKey("LG"), 0, 4, ".lg"},  // 65
    {MakeTypeKey("LGM"), 0, 0, ".lgm"},  // 66
    {MakeTypeKey("LIG"), 0, 0, ".lig"},  // 67
    {MakeTypeKey("LINK"), 0, 5, ".link"},  // 68
    {MakeTypeKey("LIP"), 0, 0, ".lip"},  // 69
    {MakeTypeKey("PLXM"), 0, 0, ".lnk"},  // 70
    {MakeTypeKey("VISU"), 0, 0, ".lod"},  // 71
    {MakeTypeKey("LOO"), 0, 0, ".loo"},  // 72
    {MakeTypeKey("MAT_"), 0, 4, ".mat"},  // 73
    {MakeTypeKey("MDF_"), 0, 1, ".mdf"},  // 74
    {MakeTypeKey("MDL_"), 0, 1, ".mdl"},  // 75
    {MakeTypeKey("MIC_"), 0, 0, ".mic"},  // 76
    {MakeTypeKey("MPH_"), 0, 36, ".mph"},  // 77
    {MakeTypeKey("MPK"), 0, 3, ".mpk"},  // 78
    {MakeTypeKey("MRM_"), 0, 0, ".mrm"},  // 79
    {MakeTypeKey("MSSG"), 0, 0, ".msg"},  // 80
    {MakeTypeKey("MTA"), 0, 3, ".mta"},  // 81
    {MakeTypeKey("MOTI"), 0, 56, ".mtn"},  // 82
    {MakeTypeKey("NET"), 0, 2, ".net"},  // 83
    {MakeTypeKey("OBJ_"), 0, 12, ".obj"},  // 84
    {MakeTypeKey("OCC"), 0, 2, ".occ"},  // 85
    {MakeTypeKey("JOYP"), 0, 0, ".pad"},  // 86
    {MakeTypeKey("PAM_"), 0, 10, ".pam"},  // 87
    {MakeTypeKey("PAR"), 0, 53, ".par"},  // 88
    {MakeTypeKey("PP__"), 0, 0, ".pp"},  // 89
    {MakeTypeKey("RDP"), 0, 2, ".rdp"},  // 90
    {MakeTypeKey("REF_"), 0, 1, ".ref"},  // 91
    {MakeTypeKey("RFLX"), 0, 0, ".reflx"},  // 92
    {MakeTypeKey("RFXI"), 0, 0, ".rflxi"},  // 93
    {MakeTypeKey("REP"), 0, 9, ".rep"},  // 94
    {MakeTypeKey("RUL_"), 0, 0, ".rul"},  // 95
    {MakeTypeKey("SCA_"), 0, 5, ".sca"},  // 96
    {MakeTypeKey("SCP_"), 0, 6, ".scp"},  // 97
    {MakeTypeKey("SDP"), 0, 1, ".sdp"},  // 98
    {MakeTypeKey("SET_"), 0, 22, ".set"},  // 99
    {MakeTypeKey("SHP_"), 0, 9, ".shp"},  // 100
    {MakeTypeKey("SKE_"), 0, 1, ".ske"},  // 101
    {MakeTypeKey("SKL"), 0, 5, ".skl"},  // 102
    {MakeTypeKey("SNK"), 0, 17, ".skm"},  // 103
    {MakeTypeKey("SKN_"), 0, 21, ".skn"},  // 104
    {MakeTypeKey(".sld"), 0, 6, ".sld"},  // 105
    {MakeTypeKey("SMP_"), 0, 6, ".smp"},  // 106
    {MakeTypeKey("SMX_"), 0, 4107, ".smx"},  // 107
    {MakeTypeKey("SNB_"), 0, 0, ".snb"},  // 108
    {MakeTypeKey("SND_"), 0, 0, ".snd"},  // 109
    {MakeTypeKey("SNF"), 0, 10, ".snf"},  // 110
    {MakeTypeKey("SNK_"), 0, 0, ".snk"},  // 111
    {MakeTypeKey("SNL"), 0, 1, ".snl"},  // 112
    {MakeTypeKey("SNS_"), 0, 0, ".sns"},  // 113
    {MakeTypeKey("SPO_"), 0, 2, ".spo"},  // 114
    {MakeTypeKey("SRL_"), 0, 3, ".srl"},  // 115
    {MakeTypeKey("SVA_"), 0, 1, ".sva"},  // 116
    {MakeTypeKey("SWP_"), 0, 0, ".swp"},  // 117
    {MakeTypeKey("TBL"), 0, 0, ".tbl"},  // 118
    {MakeTypeKey("TDT_"), 0, 0, ".tdt"},  // 119
    {MakeTypeKey("TED"), 0, 0, ".ted"},  // 120
    {MakeTypeKey("TEX_"), 0, 19, ".tex"},  // 121
    {MakeTypeKey("TRE_"), 0, 36, ".tre"},  // 122
    {MakeTypeKey("TRG"), 0, 14, ".trg"},  // 123
    {MakeTypeKey("TRL_"), 0, 34, ".trl"},  // 124
    {MakeTypeKey("Flex"), 0, 8, ".tsr"},  // 125
    {MakeTypeKey("TXD_"), 0, 10, ".txd"},  // 126
    {MakeTypeKey("OSC_"), 0, 0, ".osc"},  // 127
    {MakeTypeKey("OLI_"), 0, 2, ".oli"},  // 128
    {MakeTypeKey("TXT"), 0, 2, ".txi"},  // 129
    {MakeTypeKey("VAR_"), 0, 0, ".var"},  // 130
    {MakeTypeKey("VIF"), 0, 4, ".vif"},  // 131
    {MakeTypeKey("VIS"), 0, 40, ".vii"},  // 132
    {MakeTypeKey("VP"), 0, 8, ".vp"},  // 133
    {MakeTypeKey("WOG_"), 0, 2, ".wog"},  // 134
    {MakeTypeKey("WOL_"), 0, 1, ".wol"},  // 135
    {MakeTypeKey("WOR_"), 0, 3, ".wor"},  // 136
    {MakeTypeKey("WTR"), 0, 0, ".wtr"},  // 137
    {MakeTypeKey("ZDE"), 0, 7, ".zde"},  // 138
    {MakeTypeKey("BEU"), 0, 0, ".beu"},  // 139
    {MakeTypeKey("FIP"), 0, 0, ".cfg"},  // 140
    {MakeTypeKey("CLU"), 0, 0, ".clu"},  // 141
    {MakeTypeKey("STB"), 0, 0, ".stb"},  // 142
    {MakeTypeKey("STK"), 0, 2, ".stk"},  // 143
    {MakeTypeKey("STM"), 0, 1, ".stm"},  // 144
    {MakeTypeKey("ANS"), 0, 0, ".ans"},  // 145
    {MakeTypeKey("SON"), 0, 0, ".son"},  // 146
    {MakeTypeKey("NAV_"), 0, 17, ".nav"},  // 147
    {MakeTypeKey("NMOB"), 0, 0, ".nmo"},  // 148
    {MakeTypeKey("SLP"), 0, 0, ".slp"},  // 149
    {MakeTypeKey("LNS"), 0, 6, ".lns"},  // 150
    {MakeTypeKey("ANNO"), 0, 0, ".ano"},  // 151
    {MakeTypeKey("ANV"), 0, 0, ".anv"},  // 152
    {MakeTypeKey("CINA"), 0, 36, ".cina"},  // 153
    {MakeTypeKey("PRJ"), 0, 1, ".prj"},  // 154
    {MakeTypeKey("LML"), 0, 0, ".lml"},  // 155
    {MakeTypeKey("SSG"), 0, 1, ".ssg"},  // 156
    {MakeTypeKey("VEL"), 0, 7, ".vel"},  // 157
    {MakeTypeKey(""), 0, 7, "."},  // 158
    {MakeTypeKey(""), 0, 2, "."},  // 159
    {MakeTypeKey(""), 0, 2, "."},  // 160
    {MakeTypeKey("XXX"), 0, 0, ".xxx"},  // sentinel
};

}  // namespace

// Compares the key as one 32-bit word, so a short key and its underscore form are different types:
// SNK is row 103 while SNK_ is row 111, and GRP is row 59 while GRP_ is row 50. For a key that
// occurs twice the lower index wins: VISU gives 44, the .geo row, and never 71, the .lod row.
// Swapping two rows with the same key thus changes which extension and version a search leads to.
// Callers have to test for kNotFound before they use the result as a row.
uint32_t ResourceTypeTable::Find(uint32_t key) {
  // The bound leaves out the sentinel, so a search for XXX ends in kNotFound although the array
  // holds that key. The rows are not sorted by key, as TFLG between CFG_ and BON_ shows, so the
  // search has to be linear; sorting them for a faster one would renumber the types.
  for (uint32_t i = 0; i < kRowCount; ++i)
    if (kRows[i].mu32_Key == key) return i;
  // This value has to lie outside 0 to kRowCount - 1. FileHeader::Check relies on that: it first
  // makes sure that the expected index is a real row, and an unknown key then cannot compare equal
  // to it.
  return kNotFound;
}

// The version belongs to the row and not to the key, so rows that share a key may carry different
// versions. The sentinel row may be asked for too, hence the <=, and an index beyond it yields 0
// instead of a read past the array. A caller cannot tell that 0 from the version of a row that
// really holds 0. FileHeader::Check takes the result as the highest version it accepts, so raising
// a row's version lets newer resources of that type through, and a row with 0 admits only stored
// version 0.
uint32_t ResourceTypeTable::GetVersion(uint32_t row) { return row <= kSentinelRow ? kRows[row].mu32_Version : 0; }

// Hands out the table itself, not a copy; it has static storage, so the pointer stays good for the
// whole run and must not be freed. A walk over kRowCount rows stops before the sentinel. Whoever
// searches by extension meets duplicates as well: .cfg stands in rows 9 to 14 and again in row
// 140, so the first match is row 9.
const ResourceTypeRow* ResourceTypeTable::GetRows() { return kRows; }
