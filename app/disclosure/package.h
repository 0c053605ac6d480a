#pragma once
// The disclosure package as the rest of the program uses it: the Stage1 engine's reference
// date, criteria handling, the AI payload builders and the result store, taken from here
// rather than module by module.

#include "app/disclosure/ai_payload.h"
#include "app/disclosure/analyzer_tables.h"
#include "app/disclosure/criteria.h"
#include "app/disclosure/result_store.h"
#include "app/disclosure/patient_extraction.h"
#include "app/disclosure/stage1_batch.h"
