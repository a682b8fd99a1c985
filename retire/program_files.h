// The add-on's program files, removed by the delete action (declared in actions.h).
#pragma once

#include <array>
#include <string_view>

namespace retire {

// Removed in this order. The object list VXOLIST.LOD is not among them.
inline constexpr std::array<std::string_view, 31> kProgramFiles = {
    "VX01.LOD",     "VX02.LOD",    "VX03.LOD",     "VX04.LOD",     "VX05.LOD",   "VX06.LOD",
    "VX07.LOD",     "VX51.LOD",    "VX52.LOD",     "VX53.LOD",     "VXCVN.LOD",  "VXCFGA.LOD",
    "VXCFGATE.LOD", "VXCFGB.LOD",  "VXCFGBTE.LOD", "VXDTSS.LOD",   "VXHELP.LOD", "VXPLEX.LOD",
    "VXPLEXTE.LOD", "VXPROCS.LOD", "VXTITLE.LOD",  "VXTBLSTD.LOD", "VXTBLA.LOD", "VXTBLB.LOD",
    "VXWLIST.LOD",  "VXMACS.LOD",  "VX.BAT",       "DO.COM",       "SA.PRC",     "RUN.COM",
    "VXPLIST.LOD"};

}  // namespace retire
