// The build-graph service: the IDE state, build sessions and restarts,
// delayed actions, rule declaration and use, diagnostics publication and
// opening the state. The pieces live under Shake/; this header gathers them.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Log.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Open.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Session.hpp"
