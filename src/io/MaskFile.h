#pragma once

#include <string>

#include "ImageTypes.h"
#include "VolumeReader.h"
#include "write/VolumeWriter.h"

namespace orvane {

// True when path ends in an extension a mask is written by: .hdr (Analyze pair), .nii,
// .nii.gz, .mha, .mhd, .nrrd or .nhdr, in any case.
bool hasMaskExtension(const std::string &path);

// Reads a mask for the CT volume `ct`: any volume readVolume accepts, as float voxels. Throws
// VolumeReadError naming the file and the reason: the reader's (missing, unknown format,
// unreadable header, truncated image file, ...) or "the mask has W x H x D voxels, the volume
// W x H x D" when its size differs from the CT volume's, or when it is no mask: values other
// than 0, 128 and 255 (a mask of 0 and 1 is taken too). Spacing, origin and direction of the
// file are not compared.
CtReader::Pointer readMaskFile(const std::string &path, const CtImage *ct);

// The voxels of mask (the CT volume's size) with the CT volume's spacing, origin and direction,
// sharing mask's buffer: a mask read from a file of another spacing lies on the CT grid.
CtImage::Pointer maskOnCtGrid(CtImage *mask, const CtImage *ct);

// Writes mask (0, 128, 255) to path in the format its extension names, with the CT volume's
// spacing, origin and direction, through the staged writer: a failed write leaves nothing under
// path. Throws VolumeWriteError naming the file and the reason, and std::invalid_argument when
// the mask's size is not the CT volume's.
void writeMaskFile(const MaskImage *mask, const CtImage *ct, const std::string &path);

}  // namespace orvane
