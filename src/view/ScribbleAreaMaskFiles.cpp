// Mask files: saving the mask and loading one onto the loaded volume.
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>

#include "InProcessReader.h"
#include "LongWork.h"
#include "MaskFile.h"
#include "OperationCancelled.h"
#include "ScribbleArea.h"
#include "VolumeFiles.h"

bool ScribbleArea::saveMask(const QString &name) {
    loadErrorDetails.clear();
    if (!hasMask()) {
        loadError = name + ": " + tr("there is no segmentation to save");
        return false;
    }
    // The mask never goes over the scan it was made on: any file of the open volume, however
    // the name spells it.
    const std::filesystem::path scanFile =
        orvane::sharedFile(orvane::volumeFiles(QFile::encodeName(name).toStdString(), true),
                           orvane::volumeFiles(QFile::encodeName(fileName).toStdString(), false));
    if (!scanFile.empty()) {
        loadError = name + ": " +
                    tr("it would write %1, a file of the open volume")
                        .arg(QFile::decodeName(scanFile.filename().string().c_str()));
        return false;
    }
    try {
        orvane::writeMaskFile(maskVolume(), ctVolume(), QFile::encodeName(name).toStdString());
    } catch (const orvane::VolumeWriteError &e) {
        loadError = QFile::decodeName(e.what());
        loadErrorDetails = QFile::decodeName(e.details().c_str());
        return false;
    } catch (const std::exception &e) {
        loadError = name + ": " + QFile::decodeName(e.what());
        return false;
    }
    modified = false;
    return true;
}

bool ScribbleArea::openMaskFile(const QString &name) {
    loadErrorDetails.clear();
    if (!hasVolume()) {
        loadError = name + ": " + tr("no volume is loaded");
        return false;
    }
    readCancelled = false;
    try {
        LongWork busy(window(), cancelPanel(), tr("Opening %1").arg(QFileInfo(name).fileName()));
        busy.pumpReaderWaits();
        maskReader = orvane::readMaskFile(QFile::encodeName(name).toStdString(), ctVolume());
    } catch (const orvane::OperationCancelled &) {
        readCancelled = true;
        loadError = name + ": " + tr("the read was cancelled");
        return false;
    } catch (const orvane::VolumeReadError &e) {
        loadError = QFile::decodeName(e.what());
        loadErrorDetails = QFile::decodeName(e.details().c_str());
        return false;
    } catch (const itk::ExceptionObject &e) {
        loadError = name + ": " + QFile::decodeName(orvane::kLibraryStopped);
        loadErrorDetails =
            QFile::decodeName(orvane::plainLibraryMessage(e.GetDescription()).c_str());
        return false;
    } catch (const std::bad_alloc &) {
        loadError = name + ": " + tr("not enough memory for the segmentation");
        return false;
    }
    return true;
}

float ScribbleArea::applyLoadedMask() {
    // A loaded mask holds no trachea label (128 loads as 255): the commit says so. It is one
    // undo step, as every change of the mask.
    beginMaskChange();
    commitMask(orvane::maskOnCtGrid(maskReader->GetOutput(), ctVolume()));
    endMaskChange();
    segmented = true;
    editMode = 1;
    renderSlice(currentSlice);
    modified = false;
    return computeLungVolume();
}
