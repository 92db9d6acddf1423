// Generated once for the benchmark: a record as wide as the inventory's asset list.
#pragma once

#include "json/record.hpp"

namespace Calvorex {

// A flat record of 200 members, F0 to F199, laid out in four unbroken runs by type: strings, then
// 64-bit integers, then booleans, then times. The number in a member's name is its zero-based
// position, so the type follows from the number: F42 is below 100 and is a string, F175 lies
// between 160 and 189 and is a boolean. Describe and the kWide counts below repeat this layout by
// hand, so a member added, removed or moved to another run has to be changed in all three places.
struct WideRecord {
  // The string run starts here at position 0 and covers F0 to F99, 100 members, which is the
  // number kWideStrings gives. No member in the struct has an initializer of its own, so what a
  // fresh record holds is decided by the member types and by how the record is created; WideRecord
  // r{} initializes every member, including those nobody names.
  NullString F0;
  NullString F1;
  NullString F2;
  NullString F3;
  NullString F4;
  NullString F5;
  NullString F6;
  NullString F7;
  NullString F8;
  NullString F9;
  NullString F10;
  NullString F11;
  NullString F12;
  NullString F13;
  NullString F14;
  NullString F15;
  NullString F16;
  NullString F17;
  NullString F18;
  NullString F19;
  NullString F20;
  NullString F21;
  NullString F22;
  NullString F23;
  NullString F24;
  NullString F25;
  NullString F26;
  NullString F27;
  NullString F28;
  NullString F29;
  NullString F30;
  NullString F31;
  NullString F32;
  NullString F33;
  NullString F34;
  NullString F35;
  NullString F36;
  NullString F37;
  NullString F38;
  NullString F39;
  NullString F40;
  NullString F41;
  NullString F42;
  NullString F43;
  NullString F44;
  NullString F45;
  NullString F46;
  NullString F47;
  NullString F48;
  NullString F49;
  NullString F50;
  NullString F51;
  NullString F52;
  NullString F53;
  NullString F54;
  NullString F55;
  NullString F56;
  NullString F57;
  NullString F58;
  NullString F59;
  NullString F60;
  NullString F61;
  NullString F62;
  NullString F63;
  NullString F64;
  NullString F65;
  NullString F66;
  NullString F67;
  NullString F68;
  NullString F69;
  NullString F70;
  NullString F71;
  NullString F72;
  NullString F73;
  NullString F74;
  NullString F75;
  NullString F76;
  NullString F77;
  NullString F78;
  NullString F79;
  NullString F80;
  NullString F81;
  NullString F82;
  NullString F83;
  NullString F84;
  NullString F85;
  NullString F86;
  NullString F87;
  NullString F88;
  NullString F89;
  NullString F90;
  NullString F91;
  NullString F92;
  NullString F93;
  NullString F94;
  NullString F95;
  NullString F96;
  NullString F97;
  NullString F98;
  NullString F99;
  // The integer run starts at position 100, right after the 100 strings, and ends at F159: 159 -
  // 100 + 1 = 60 members, matching kWideInts. Putting another string in front of this line without
  // renumbering would break the rule that a member's number is its position, and every later run
  // would start one place further on than the counts say.
  NullInt64 F100;
  NullInt64 F101;
  NullInt64 F102;
  NullInt64 F103;
  NullInt64 F104;
  NullInt64 F105;
  NullInt64 F106;
  NullInt64 F107;
  NullInt64 F108;
  NullInt64 F109;
  NullInt64 F110;
  NullInt64 F111;
  NullInt64 F112;
  NullInt64 F113;
  NullInt64 F114;
  NullInt64 F115;
  NullInt64 F116;
  NullInt64 F117;
  NullInt64 F118;
  NullInt64 F119;
  NullInt64 F120;
  NullInt64 F121;
  NullInt64 F122;
  NullInt64 F123;
  NullInt64 F124;
  NullInt64 F125;
  NullInt64 F126;
  NullInt64 F127;
  NullInt64 F128;
  NullInt64 F129;
  NullInt64 F130;
  NullInt64 F131;
  NullInt64 F132;
  NullInt64 F133;
  NullInt64 F134;
  NullInt64 F135;
  NullInt64 F136;
  NullInt64 F137;
  NullInt64 F138;
  NullInt64 F139;
  NullInt64 F140;
  NullInt64 F141;
  NullInt64 F142;
  NullInt64 F143;
  NullInt64 F144;
  NullInt64 F145;
  NullInt64 F146;
  NullInt64 F147;
  NullInt64 F148;
  NullInt64 F149;
  NullInt64 F150;
  NullInt64 F151;
  NullInt64 F152;
  NullInt64 F153;
  NullInt64 F154;
  NullInt64 F155;
  NullInt64 F156;
  NullInt64 F157;
  NullInt64 F158;
  NullInt64 F159;
  // The boolean run starts at 100 + 60 = 160 and ends at F189, which gives the 30 members of
  // kWideBools.
  NullBool F160;
  NullBool F161;
  NullBool F162;
  NullBool F163;
  NullBool F164;
  NullBool F165;
  NullBool F166;
  NullBool F167;
  NullBool F168;
  NullBool F169;
  NullBool F170;
  NullBool F171;
  NullBool F172;
  NullBool F173;
  NullBool F174;
  NullBool F175;
  NullBool F176;
  NullBool F177;
  NullBool F178;
  NullBool F179;
  NullBool F180;
  NullBool F181;
  NullBool F182;
  NullBool F183;
  NullBool F184;
  NullBool F185;
  NullBool F186;
  NullBool F187;
  NullBool F188;
  NullBool F189;
  // The time run starts at 100 + 60 + 30 = 190 and is the shortest, with 10 members up to F199. It
  // closes the record, so a member appended after it would get the number 200 and would also need
  // its own entry in Describe.
  NullTime F190;
  NullTime F191;
  NullTime F192;
  NullTime F193;
  NullTime F194;
  NullTime F195;
  NullTime F196;
  NullTime F197;
  NullTime F198;
  NullTime F199;
};

// Maps the record's members to their JSON names, as a value built from names and member pointers
// instead of from a record's contents. The parameter has no name and is never read: it serves only
// to pick this overload by type, so a null const WideRecord* is enough to call it. Being in the
// same namespace as WideRecord, the function is found by argument-dependent lookup when called
// unqualified with such a pointer. The return type is deduced, so this body must be visible before
// any use, and constexpr makes the function implicitly inline, which lets several source files
// include the header.
constexpr auto Describe(const WideRecord*) {
  using W = WideRecord;
  // The first argument names the record as a plain string, so renaming the struct would not change
  // it. Each Field after it ties one name to one member pointer, with the same number on both
  // sides: TblAssetsColumn57 goes with &W::F57. The numbers are only text to the compiler. Writing
  // &W::F58 beside TblAssetsColumn57 would still compile, as both members are NullString, and the
  // value would then sit under the wrong name. The entries run in declaration order from 0 to 199,
  // two to a line with the even number first, which makes a gap or a repeat easy to spot. A member
  // left out here stays in the struct but is absent from the description, with no error from the
  // struct itself.
  return Json::Record("WideRecord", Json::Field("TblAssetsColumn0", &W::F0), Json::Field("TblAssetsColumn1", &W::F1),
                      Json::Field("TblAssetsColumn2", &W::F2), Json::Field("TblAssetsColumn3", &W::F3),
                      Json::Field("TblAssetsColumn4", &W::F4), Json::Field("TblAssetsColumn5", &W::F5),
                      Json::Field("TblAssetsColumn6", &W::F6), Json::Field("TblAssetsColumn7", &W::F7),
                      Json::Field("TblAssetsColumn8", &W::F8), Json::Field("TblAssetsColumn9", &W::F9),
                      Json::Field("TblAssetsColumn10", &W::F10), Json::Field("TblAssetsColumn11", &W::F11),
                      Json::Field("TblAssetsColumn12", &W::F12), Json::Field("TblAssetsColumn13", &W::F13),
                      Json::Field("TblAssetsColumn14", &W::F14), Json::Field("TblAssetsColumn15", &W::F15),
                      Json::Field("TblAssetsColumn16", &W::F16), Json::Field("TblAssetsColumn17", &W::F17),
                      Json::Field("TblAssetsColumn18", &W::F18), Json::Field("TblAssetsColumn19", &W::F19),
                      Json::Field("TblAssetsColumn20", &W::F20), Json::Field("TblAssetsColumn21", &W::F21),
                      Json::Field("TblAssetsColumn22", &W::F22), Json::Field("TblAssetsColumn23", &W::F23),
                      Json::Field("TblAssetsColumn24", &W::F24), Json::Field("TblAssetsColumn25", &W::F25),
                      Json::Field("TblAssetsColumn26", &W::F26), Json::Field("TblAssetsColumn27", &W::F27),
                      Json::Field("TblAssetsColumn28", &W::F28), Json::Field("TblAssetsColumn29", &W::F29),
                      Json::Field("TblAssetsColumn30", &W::F30), Json::Field("TblAssetsColumn31", &W::F31),
                      Json::Field("TblAssetsColumn32", &W::F32), Json::Field("TblAssetsColumn33", &W::F33),
                      Json::Field("TblAssetsColumn34", &W::F34), Json::Field("TblAssetsColumn35", &W::F35),
                      Json::Field("TblAssetsColumn36", &W::F36), Json::Field("TblAssetsColumn37", &W::F37),
                      Json::Field("TblAssetsColumn38", &W::F38), Json::Field("TblAssetsColumn39", &W::F39),
                      Json::Field("TblAssetsColumn40", &W::F40), Json::Field("TblAssetsColumn41", &W::F41),
                      Json::Field("TblAssetsColumn42", &W::F42), Json::Field("TblAssetsColumn43", &W::F43),
                      Json::Field("TblAssetsColumn44", &W::F44), Json::Field("TblAssetsColumn45", &W::F45),
                      Json::Field("TblAssetsColumn46", &W::F46), Json::Field("TblAssetsColumn47", &W::F47),
                      Json::Field("TblAssetsColumn48", &W::F48), Json::Field("TblAssetsColumn49", &W::F49),
                      Json::Field("TblAssetsColumn50", &W::F50), Json::Field("TblAssetsColumn51", &W::F51),
                      Json::Field("TblAssetsColumn52", &W::F52), Json::Field("TblAssetsColumn53", &W::F53),
                      Json::Field("TblAssetsColumn54", &W::F54), Json::Field("TblAssetsColumn55", &W::F55),
                      Json::Field("TblAssetsColumn56", &W::F56), Json::Field("TblAssetsColumn57", &W::F57),
                      Json::Field("TblAssetsColumn58", &W::F58), Json::Field("TblAssetsColumn59", &W::F59),
                      Json::Field("TblAssetsColumn60", &W::F60), Json::Field("TblAssetsColumn61", &W::F61),
                      Json::Field("TblAssetsColumn62", &W::F62), Json::Field("TblAssetsColumn63", &W::F63),
                      Json::Field("TblAssetsColumn64", &W::F64), Json::Field("TblAssetsColumn65", &W::F65),
                      Json::Field("TblAssetsColumn66", &W::F66), Json::Field("TblAssetsColumn67", &W::F67),
                      Json::Field("TblAssetsColumn68", &W::F68), Json::Field("TblAssetsColumn69", &W::F69),
                      Json::Field("TblAssetsColumn70", &W::F70), Json::Field("TblAssetsColumn71", &W::F71),
                      Json::Field("TblAssetsColumn72", &W::F72), Json::Field("TblAssetsColumn73", &W::F73),
                      Json::Field("TblAssetsColumn74", &W::F74), Json::Field("TblAssetsColumn75", &W::F75),
                      Json::Field("TblAssetsColumn76", &W::F76), Json::Field("TblAssetsColumn77", &W::F77),
                      Json::Field("TblAssetsColumn78", &W::F78), Json::Field("TblAssetsColumn79", &W::F79),
                      Json::Field("TblAssetsColumn80", &W::F80), Json::Field("TblAssetsColumn81", &W::F81),
                      Json::Field("TblAssetsColumn82", &W::F82), Json::Field("TblAssetsColumn83", &W::F83),
                      Json::Field("TblAssetsColumn84", &W::F84), Json::Field("TblAssetsColumn85", &W::F85),
                      Json::Field("TblAssetsColumn86", &W::F86), Json::Field("TblAssetsColumn87", &W::F87),
                      Json::Field("TblAssetsColumn88", &W::F88), Json::Field("TblAssetsColumn89", &W::F89),
                      Json::Field("TblAssetsColumn90", &W::F90), Json::Field("TblAssetsColumn91", &W::F91),
                      Json::Field("TblAssetsColumn92", &W::F92), Json::Field("TblAssetsColumn93", &W::F93),
                      Json::Field("TblAssetsColumn94", &W::F94), Json::Field("TblAssetsColumn95", &W::F95),
                      Json::Field("TblAssetsColumn96", &W::F96), Json::Field("TblAssetsColumn97", &W::F97),
                      Json::Field("TblAssetsColumn98", &W::F98), Json::Field("TblAssetsColumn99", &W::F99),
                      Json::Field("TblAssetsColumn100", &W::F100), Json::Field("TblAssetsColumn101", &W::F101),
                      Json::Field("TblAssetsColumn102", &W::F102), Json::Field("TblAssetsColumn103", &W::F103),
                      Json::Field("TblAssetsColumn104", &W::F104), Json::Field("TblAssetsColumn105", &W::F105),
                      Json::Field("TblAssetsColumn106", &W::F106), Json::Field("TblAssetsColumn107", &W::F107),
                      Json::Field("TblAssetsColumn108", &W::F108), Json::Field("TblAssetsColumn109", &W::F109),
                      Json::Field("TblAssetsColumn110", &W::F110), Json::Field("TblAssetsColumn111", &W::F111),
                      Json::Field("TblAssetsColumn112", &W::F112), Json::Field("TblAssetsColumn113", &W::F113),
                      Json::Field("TblAssetsColumn114", &W::F114), Json::Field("TblAssetsColumn115", &W::F115),
                      Json::Field("TblAssetsColumn116", &W::F116), Json::Field("TblAssetsColumn117", &W::F117),
                      Json::Field("TblAssetsColumn118", &W::F118), Json::Field("TblAssetsColumn119", &W::F119),
                      Json::Field("TblAssetsColumn120", &W::F120), Json::Field("TblAssetsColumn121", &W::F121),
                      Json::Field("TblAssetsColumn122", &W::F122), Json::Field("TblAssetsColumn123", &W::F123),
                      Json::Field("TblAssetsColumn124", &W::F124), Json::Field("TblAssetsColumn125", &W::F125),
                      Json::Field("TblAssetsColumn126", &W::F126), Json::Field("TblAssetsColumn127", &W::F127),
                      Json::Field("TblAssetsColumn128", &W::F128), Json::Field("TblAssetsColumn129", &W::F129),
                      Json::Field("TblAssetsColumn130", &W::F130), Json::Field("TblAssetsColumn131", &W::F131),
                      Json::Field("TblAssetsColumn132", &W::F132), Json::Field("TblAssetsColumn133", &W::F133),
                      Json::Field("TblAssetsColumn134", &W::F134), Json::Field("TblAssetsColumn135", &W::F135),
                      Json::Field("TblAssetsColumn136", &W::F136), Json::Field("TblAssetsColumn137", &W::F137),
                      Json::Field("TblAssetsColumn138", &W::F138), Json::Field("TblAssetsColumn139", &W::F139),
                      Json::Field("TblAssetsColumn140", &W::F140), Json::Field("TblAssetsColumn141", &W::F141),
                      Json::Field("TblAssetsColumn142", &W::F142), Json::Field("TblAssetsColumn143", &W::F143),
                      Json::Field("TblAssetsColumn144", &W::F144), Json::Field("TblAssetsColumn145", &W::F145),
                      Json::Field("TblAssetsColumn146", &W::F146), Json::Field("TblAssetsColumn147", &W::F147),
                      Json::Field("TblAssetsColumn148", &W::F148), Json::Field("TblAssetsColumn149", &W::F149),
                      Json::Field("TblAssetsColumn150", &W::F150), Json::Field("TblAssetsColumn151", &W::F151),
                      Json::Field("TblAssetsColumn152", &W::F152), Json::Field("TblAssetsColumn153", &W::F153),
                      Json::Field("TblAssetsColumn154", &W::F154), Json::Field("TblAssetsColumn155", &W::F155),
                      Json::Field("TblAssetsColumn156", &W::F156), Json::Field("TblAssetsColumn157", &W::F157),
                      Json::Field("TblAssetsColumn158", &W::F158), Json::Field("TblAssetsColumn159", &W::F159),
                      Json::Field("TblAssetsColumn160", &W::F160), Json::Field("TblAssetsColumn161", &W::F161),
                      Json::Field("TblAssetsColumn162", &W::F162), Json::Field("TblAssetsColumn163", &W::F163),
                      Json::Field("TblAssetsColumn164", &W::F164), Json::Field("TblAssetsColumn165", &W::F165),
                      Json::Field("TblAssetsColumn166", &W::F166), Json::Field("TblAssetsColumn167", &W::F167),
                      Json::Field("TblAssetsColumn168", &W::F168), Json::Field("TblAssetsColumn169", &W::F169),
                      Json::Field("TblAssetsColumn170", &W::F170), Json::Field("TblAssetsColumn171", &W::F171),
                      Json::Field("TblAssetsColumn172", &W::F172), Json::Field("TblAssetsColumn173", &W::F173),
                      Json::Field("TblAssetsColumn174", &W::F174), Json::Field("TblAssetsColumn175", &W::F175),
                      Json::Field("TblAssetsColumn176", &W::F176), Json::Field("TblAssetsColumn177", &W::F177),
                      Json::Field("TblAssetsColumn178", &W::F178), Json::Field("TblAssetsColumn179", &W::F179),
                      Json::Field("TblAssetsColumn180", &W::F180), Json::Field("TblAssetsColumn181", &W::F181),
                      Json::Field("TblAssetsColumn182", &W::F182), Json::Field("TblAssetsColumn183", &W::F183),
                      Json::Field("TblAssetsColumn184", &W::F184), Json::Field("TblAssetsColumn185", &W::F185),
                      Json::Field("TblAssetsColumn186", &W::F186), Json::Field("TblAssetsColumn187", &W::F187),
                      Json::Field("TblAssetsColumn188", &W::F188), Json::Field("TblAssetsColumn189", &W::F189),
                      Json::Field("TblAssetsColumn190", &W::F190), Json::Field("TblAssetsColumn191", &W::F191),
                      Json::Field("TblAssetsColumn192", &W::F192), Json::Field("TblAssetsColumn193", &W::F193),
                      Json::Field("TblAssetsColumn194", &W::F194), Json::Field("TblAssetsColumn195", &W::F195),
                      Json::Field("TblAssetsColumn196", &W::F196), Json::Field("TblAssetsColumn197", &W::F197),
                      Json::Field("TblAssetsColumn198", &W::F198), Json::Field("TblAssetsColumn199", &W::F199));
}

// The length of each run in WideRecord, in declaration order. Adding them up gives where each run
// starts: strings at 0, integers at 100, booleans at 100 + 60 = 160, times at 160 + 30 = 190, and
// the end at 190 + 10 = 200, the total number of members. For example, the third boolean is F(160
// + 2) = F162. These are literals, not values computed from the struct, and nothing here checks
// them against it, so a change to a run's length must be repeated by hand. Being inline, the
// constants are one shared definition across all source files that include the header.
inline constexpr int kWideStrings = 100, kWideInts = 60, kWideBools = 30, kWideTimes = 10;

}  // namespace Calvorex
