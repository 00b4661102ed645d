// Geometry of the relative-position offset: the host's 4x4 matrices and the projection of
// a world-space point through the composition's camera. Double precision throughout.
#pragma once

#include "ACVHostSDK.h"

struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

bool finiteMatrix(const A_Matrix4& m);
bool transformPoint(const A_Matrix4& m, const Point3& p, Point3& out);
bool invertMatrix(const A_Matrix4& m, A_Matrix4& out);

// The cache's "AEGP Comp Suite" version 21 (acquired on first use; throws 516 if missing).
const AEGP_CompSuite21* ACVGetCompSuite(AEGP_SuiteHandler& suites);

// World-space point of a 3-D layer to composition pixels (x, y); z is left as it was.
PF_Err projectToComp(PF_InData* in_data, AEGP_SuiteHandler& suites, AEGP_LayerH layer,
                     const A_Time& compTime, Point3& p);
