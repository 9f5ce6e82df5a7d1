// orvane-read MODE PATH MEMORY SECONDS PARENT (and orvane-read-volume, the same without DICOM
// series and files): reads one untrusted volume for the program that started
// it (MODE "file", "plan" or "series"), under limits of its own, and hands the voxels back from
// its own memory (copied by the caller, or written into the memfd on fd 3 when the caller asks)
// with the answer on fd 4. A crash here touches nobody else.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <itkObject.h>
#ifdef ORVANE_READER_WITHOUT_DICOM
#include <itkMetaImageIOFactory.h>
#include <itkNiftiImageIOFactory.h>
#include <itkNrrdImageIOFactory.h>
#endif

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "VolumeReadError.h"
#include "isolation/ReaderProtocol.h"
#include "isolation/VoxelHandover.h"
#include "read/InProcessReader.h"

namespace {

using namespace orvane::reader;

void writeAll(int fd, const void *data, std::size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::_Exit(3);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void answerRefusal(const std::string &message, const std::string &details = {}) {
    writeAll(kAnswerFd, &kRefusal, 1);
    writeAll(kAnswerFd, message.data(), message.size());
    if (!details.empty()) {
        writeAll(kAnswerFd, "", 1);
        writeAll(kAnswerFd, details.data(), details.size());
    }
}

VolumeRecord recordOf(const orvane::CtImage *image) {
    const auto size = image->GetLargestPossibleRegion().GetSize();
    VolumeRecord record{};
    for (unsigned i = 0; i < 3; ++i) {
        record.size[i] = size[i];
        record.spacing[i] = image->GetSpacing()[i];
        record.origin[i] = image->GetOrigin()[i];
        for (unsigned j = 0; j < 3; ++j) {
            record.direction[3 * i + j] = image->GetDirection()[i][j];
        }
    }
    return record;
}

// The geometry and where the image's voxels lie, then the caller's reply: the voxels stay
// readable until it has come (or the caller is gone).
void answerVolume(const orvane::CtImage *image) {
    const VolumeRecord record = recordOf(image);
    const HandoverRecord handover{reinterpret_cast<std::uintptr_t>(image->GetBufferPointer()),
                                  image->GetBufferedRegion().GetNumberOfPixels() * sizeof(float)};
    writeAll(kAnswerFd, &kVolume, 1);
    writeAll(kAnswerFd, &record, sizeof record);
    writeAll(kAnswerFd, &handover, sizeof handover);
    char reply = 0;
    ssize_t n;
    while ((n = ::read(kReplyFd, &reply, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1 && reply == kIntoMemfd && !orvane::writeReaderVoxels(kVoxelFd, image)) {
        std::_Exit(3);
    }
}

void answerPlan(const orvane::RawVolumePlan &plan) {
    const VolumeRecord record = recordOf(plan.geometry);
    RawVoxelsRecord raw{};
    raw.offset = plan.layout.offset;
    raw.datatype = plan.layout.datatype;
    raw.swapped = plan.layout.swapped ? 1 : 0;
    raw.slope = plan.layout.slope;
    raw.intercept = plan.layout.intercept;
    writeAll(kAnswerFd, &kRawVoxels, 1);
    writeAll(kAnswerFd, &record, sizeof record);
    writeAll(kAnswerFd, &raw, sizeof raw);
}

void limit(int resource, rlim_t value) {
    struct rlimit r {
        value, value
    };
    setrlimit(resource, &r);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        return 2;
    }
    // Dies with its parent; leaves no core file. A parent that died before the signal was set
    // has left us with another one: the process id the parent gave differs (a parent that is
    // process 1, as a container's first process, gives 1).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != static_cast<pid_t>(std::strtol(argv[5], nullptr, 10))) {
        return 2;
    }
    limit(RLIMIT_CORE, 0);
    const std::string mode = argv[1];
    const std::string path = argv[2];
    const unsigned long long memory = std::strtoull(argv[3], nullptr, 10);
    const double seconds = std::strtod(argv[4], nullptr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (memory > 0) {
        limit(RLIMIT_DATA, static_cast<rlim_t>(memory));
    }
#endif
    if (seconds > 0) {
        limit(RLIMIT_CPU, static_cast<rlim_t>(seconds) + 1);
    }
    itk::Object::GlobalWarningDisplayOff();
#ifdef ORVANE_READER_WITHOUT_DICOM
    // orvane-read-volume: the volume formats only, without the DICOM library, whose dictionaries
    // take most of a reader's start.
    itk::NiftiImageIOFactory::RegisterOneFactory();
    itk::MetaImageIOFactory::RegisterOneFactory();
    itk::NrrdImageIOFactory::RegisterOneFactory();
    if (mode == "series") {
        return 2;
    }
#endif
    try {
        if (mode == "plan") {
            if (const std::optional<orvane::RawVolumePlan> plan = orvane::planRawRead(path)) {
                answerPlan(*plan);
                return 0;
            }
        }
#ifdef ORVANE_READER_WITHOUT_DICOM
        const orvane::CtImage::Pointer image =
            orvane::readFileInProcess(path, orvane::ownReaderVoxels);
#else
        const orvane::CtImage::Pointer image =
            mode == "series" ? orvane::readSeriesInProcess(path, orvane::ownReaderVoxels)
                             : orvane::readFileInProcess(path, orvane::ownReaderVoxels);
#endif
        answerVolume(image);
    } catch (const orvane::VolumeReadError &e) {
        answerRefusal(e.what(), e.details());
    } catch (const std::system_error &e) {
        // Threads that cannot start for want of memory.
        answerRefusal(path + ": reading it needed more memory than its declared size allows (" +
                      std::to_string(memory >> 20) + " MB; " + e.code().message() + ")");
    } catch (const std::bad_alloc &) {
        answerRefusal(path + ": reading it needed more memory than its declared size allows (" +
                      std::to_string(memory >> 20) + " MB); the file is probably damaged");
    } catch (const itk::ExceptionObject &e) {
        answerRefusal(path + ": " + orvane::kLibraryStopped,
                      orvane::libraryDetails(e.GetDescription()));
    } catch (const std::exception &e) {
        answerRefusal(path + ": " + orvane::kLibraryStopped, orvane::libraryDetails(e.what()));
    }
    return 0;
}
