// The compilation pipeline's steps, one per call for the build rules:
// summary, parse, the compile step (typecheck with its outputs), dependency
// sessions, name lookup and the post-processing of diagnostics.
#pragma once

#include "Ruvudizaraz/ODU/Core/Compile/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/LookupName.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/MergeEnvs.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Parse.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Publish.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Summary.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Typecheck.hpp"
