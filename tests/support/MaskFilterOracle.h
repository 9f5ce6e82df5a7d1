/*
 * Runs one of five ITK filters on a mask and returns the result as a mask of 0 and 255.
 * oracleMaskFilter picks the filter by kind, and its five branches all end in oracleCommit. Each
 * pipeline is updated before its output is returned, so the caller gets computed voxels.
 */
#pragma once

// The ITK filters of the Filtering menu as the view chains them, written out independently of
// the postprocess library: the filter, then the mask commit (1..10000 -> 255) of its float
// output; hole filling through the mask-to-float conversion (1..255 -> 255.0) first.
#include <itkBinaryBallStructuringElement.h>
#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkBinaryThresholdImageFilter.h>
#include <itkDiscreteGaussianImageFilter.h>
#include <itkMedianImageFilter.h>
#include <itkVotingBinaryIterativeHoleFillingImageFilter.h>

#include <functional>
#include <string>

#include "ImageTypes.h"
#include "MaskFilters.h"

namespace orvane::test {

inline MaskImage::Pointer oracleCommit(CtImage *source) {
    auto commit = itk::BinaryThresholdImageFilter<CtImage, MaskImage>::New();
    commit->SetInput(source);
    commit->SetOutsideValue(0);
    commit->SetInsideValue(255);
    commit->SetLowerThreshold(1.0f);
    commit->SetUpperThreshold(10000.0f);
    commit->Update();
    return commit->GetOutput();
}

// The meaning of value depends on kind: the variance for the Gaussian, a radius in voxels for the
// other four. A kind outside the five gives a null pointer.
inline MaskImage::Pointer oracleMaskFilter(MaskImage *mask, MaskFilterKind kind, int value) {
    using Ball = itk::BinaryBallStructuringElement<float, 3>;
    Ball ball;
    Ball::SizeType r;
    r.Fill(value);
    ball.SetRadius(r);
    ball.CreateStructuringElement();
    switch (kind) {
        case MaskFilterKind::Median: {
            auto f = itk::MedianImageFilter<MaskImage, CtImage>::New();
            f->SetInput(mask);
            itk::Size<3> radius;
            radius.Fill(value);
            f->SetRadius(radius);
            f->Update();
            return oracleCommit(f->GetOutput());
        }
        case MaskFilterKind::HoleFilling: {
            auto f = itk::VotingBinaryIterativeHoleFillingImageFilter<MaskImage>::New();
            f->SetInput(mask);
            itk::Size<3> radius;
            radius.Fill(value);
            f->SetRadius(radius);
            f->SetBackgroundValue(0);
            f->SetForegroundValue(255);
            // A background voxel turns on when its set neighbours reach half of them plus this 2:
            // at radius 1 that is 13 + 2 = 15 of 26.
            f->SetMajorityThreshold(2);
            f->SetMaximumNumberOfIterations(5);
            auto toFloat = itk::BinaryThresholdImageFilter<MaskImage, CtImage>::New();
            toFloat->SetInput(f->GetOutput());
            toFloat->SetOutsideValue(0.0f);
            toFloat->SetInsideValue(255.0f);
            toFloat->SetLowerThreshold(1);
            toFloat->SetUpperThreshold(255);
            toFloat->Update();
            return oracleCommit(toFloat->GetOutput());
        }
        case MaskFilterKind::Gaussian: {
            auto f = itk::DiscreteGaussianImageFilter<MaskImage, CtImage>::New();
            f->SetInput(mask);
            // ITK takes the variance in physical units by default, so value 4 is a sigma of 2 mm.
            // A 0/255 mask tends to grow, since a weight of 1/255 on set voxels already passes the
            // commit.
            f->SetVariance(double(value));
            f->Update();
            return oracleCommit(f->GetOutput());
        }
        case MaskFilterKind::Dilate: {
            auto f = itk::BinaryDilateImageFilter<MaskImage, CtImage, Ball>::New();
            f->SetInput(mask);
            f->SetKernel(ball);
            f->SetBackgroundValue(0);  // the default's value, without ITK's undefined cast
            f->Update();
            return oracleCommit(f->GetOutput());
        }
        case MaskFilterKind::Erode: {
            auto f = itk::BinaryErodeImageFilter<MaskImage, CtImage, Ball>::New();
            f->SetInput(mask);
            // By ITK's default, erosion counts voxels outside the volume as set, so a mask
            // touching the border is not worn away from that side.
            f->SetKernel(ball);
            f->SetBackgroundValue(0);  // the default's value, without ITK's undefined cast
            f->Update();
            return oracleCommit(f->GetOutput());
        }
    }
    return nullptr;
}

}  // namespace orvane::test
