#pragma once
// The Qt application of a test program that draws, made before its tests and
// ended after them (before the program's statics end, as Qt needs).

#include "tools/pictures/Canvas.h"

#include <gtest/gtest.h>

#include <memory>

namespace qvr::pictures::testing {

class DrawingEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_application = std::make_unique<DrawingApplication>(); }
    void TearDown() override { m_application.reset(); }

private:
    std::unique_ptr<DrawingApplication> m_application;
};

inline ::testing::Environment* const g_drawing_environment =
    ::testing::AddGlobalTestEnvironment(new DrawingEnvironment);

} // namespace qvr::pictures::testing
