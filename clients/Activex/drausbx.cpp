#include "clients/Activex/drausbx.h"

#include <cctype>
#include <stdexcept>

namespace dra::drausbx {

using automation::Member;
using automation::Value;
using automation::ValueType;

namespace {

Member Method(int dispid, const char* name, ValueType result, std::vector<ValueType> params = {},
              std::vector<std::string> names = {}) {
  return Member{dispid, name, true, false, result, std::move(params), std::move(names)};
}
Member Get(int dispid, const char* name, ValueType type) { return Member{dispid, name, false, false, type, {}, {}}; }
Member GetPut(int dispid, const char* name, ValueType type) { return Member{dispid, name, false, true, type, {}, {}}; }

std::vector<Member> BuildMembers() {
  using T = ValueType;
  std::vector<Member> m = {
      Method(2, "Open", T::Int32),
      Method(3, "Start", T::Int32),
      Method(4, "Stop", T::Empty),
      Method(5, "Veltrim", T::Int32),
      Method(6, "ResetStatistics", T::Empty),
      Method(7, "LoadConfig", T::Int32, {T::String}, {"filename"}),
      GetPut(15, "OperationComplete", T::Int32),
      GetPut(10, "EnergyOfBeam", T::Double),
      GetPut(16, "OperationError", T::Int32),
      Get(17, "Running", T::Bool),
      GetPut(18, "NewFrame", T::Bool),
      GetPut(19, "HoldNewFrame", T::Bool),
      Get(20, "FrameWidth", T::Int32),
      Get(21, "FrameHeight", T::Int32),
  };
  const char* time[] = {"FrameMonth", "FrameDay", "FrameYear", "FrameHour", "FrameMinute", "FrameSecond",
                        "FrameMilliseconds"};
  for (int k = 0; k < 7; ++k) m.push_back(Get(22 + k, time[k], T::Int16));
  m.push_back(Get(29, "FrameNumber", T::Int32));
  const char* cursor[] = {"CursorX", "CursorY", "CursorZ", "CrosshairX", "CrosshairY", "CrosshairZ", "CursorDelta"};
  for (int k = 0; k < 7; ++k) m.push_back(Get(30 + k, cursor[k], T::Double));
  // The results, in the interface's order and dispids.
  const std::pair<int, const char*> results[] = {
      {37, "QuantFrameTotal"},       {38, "QuantApertureFrac"},       {39, "QuantPeak"},
      {40, "QuantValley"},           {41, "QuantPeakLocX"},           {42, "QuantPeakLocY"},
      {43, "QuantCentroidX"},        {44, "QuantCentroidY"},          {45, "QuantRadius"},
      {46, "QuantBeamWidthX"},       {47, "QuantBeamWidthY"},         {48, "QuantDiameter"},
      {49, "EllipRotation"},         {50, "EllipRoundness"},          {51, "GaussWholeCentroidX"},
      {52, "GaussWholeCentroidY"},   {53, "GaussWholeWidthX"},        {54, "GaussWholeWidthY"},
      {55, "GaussWholeHeight"},      {56, "GaussWholeCorrelation"},   {57, "GaussWholeDeviation"},
      {58, "GaussMajorCentroid"},    {59, "GaussMajorWidth"},         {60, "GaussMajorHeight"},
      {61, "GaussMajorCorrelation"}, {62, "GaussMajorDeviation"},     {63, "GaussMinorCentroid"},
      {64, "GaussMinorWidth"},       {65, "GaussMinorHeight"},        {66, "GaussMinorCorrelation"},
      {67, "GaussMinorDeviation"},   {68, "TophatWholeMean"},         {69, "TophatWholeStdDev"},
      {70, "TophatWholeSDMean"},     {71, "TophatWholeMin"},          {72, "TophatWholeMax"},
      {73, "TophatEffectiveArea"},   {74, "TophatEffectiveDiameter"}, {75, "TophatFactor"},
      {76, "TophatMajorMean"},       {77, "TophatMajorStdDev"},       {78, "TophatMajorSDMean"},
      {79, "TophatMajorMin"},        {80, "TophatMajorMax"},          {84, "TophatMinorMean"},
      {85, "TophatMinorStdDev"},     {86, "TophatMinorSDMean"},       {87, "TophatMinorMin"},
      {88, "TophatMinorMax"},        {92, "DivergenceX"},             {93, "DivergenceY"},
  };
  for (const auto& [d, n] : results) m.push_back(Get(d, n, T::Double));
  m.push_back(Get(112, "FrameData", T::Array));
  m.push_back(Get(113, "Bitmap", T::Array));
  m.push_back(Get(115, "Results", T::Array));
  m.push_back(Get(116, "Statistics", T::Array));
  m.push_back(Get(117, "PassFail", T::Array));
  m.push_back(Method(kDispidAboutBox, "AboutBox", T::Empty));
  m.push_back(Get(1, "PixelHScale", T::Double));
  m.push_back(Get(8, "PixelVScale", T::Double));
  m.push_back(Get(9, "PassFailFlag", T::Int32));
  m.push_back(Get(11, "AppInfo", T::Array));
  m.push_back(Method(12, "OpenIndex", T::Int32, {T::Int32}, {"index"}));
  return m;
}

bool Switch(const std::string& arg, const char* word) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  const std::string w = arg.substr(1);
  if (w.size() != std::char_traits<char>::length(word)) return false;
  for (std::size_t k = 0; k < w.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(w[k])) != word[k]) return false;
  return true;
}

}  // namespace

const automation::MemberTable& Members() {
  static const automation::MemberTable table(BuildMembers());
  return table;
}

Switches ParseSwitches(const std::vector<std::string>& args) {
  Switches s;
  for (const std::string& a : args) {
    s.regServer |= Switch(a, "REGSERVER");
    s.unregServer |= Switch(a, "UNREGSERVER");
    s.automation |= Switch(a, "AUTOMATION");
    s.embedding |= Switch(a, "EMBEDDING");
    s.mainFormRuns |= a.find("Automation") != std::string::npos;
  }
  return s;
}

automation::ServerRegistration Registration(const std::string& programPath) {
  return automation::ServerRegistration{kClsid, kProgId, kDescription, kTypelib, "1.0", programPath, "/Automation"};
}

automation::ServerSpec BusSpec() {
  automation::ServerSpec spec;
  spec.busName = kProgId;
  spec.rootPath = kRootPath;
  spec.interfaceName = kInterface;
  spec.errorName = kErrorName;
  spec.events = {{"OnNewFrame", {}, {}}, {"OnOperationComplete", {ValueType::Int32}, {"flag"}}};
  spec.members = &Members();
  spec.factory = [] { return std::make_unique<TDrausbActiveX>(); };
  return spec;
}

TDrausbActiveX::TDrausbActiveX() : control_(std::make_unique<dra::clients::TDrausbControl>()) {
  control_->isLabVIEW = true;
  control_->OnNewFrame = [this](dra::clients::TDrausbControl&) {
    if (raise) raise("OnNewFrame", {});
  };
  control_->OnOperationComplete = [this](int flag) {
    if (raise) raise("OnOperationComplete", {Value::Int32(flag)});
  };
}

TDrausbActiveX::~TDrausbActiveX() {
  // A released object's control must not call into it any more: its events go, the slot goes
  // back, and the control is freed with the object.
  control_->OnNewFrame = nullptr;
  control_->OnOperationComplete = nullptr;
  control_->Close();
}

automation::CallResult TDrausbActiveX::Invoke(int dispid, int kind, const std::vector<Value>& args) {
  return automation::Dispatch(Members(), dispid, kind, args,
                              [this](const Member& m, automation::CallKind k, const std::vector<Value>& a) {
                                return Call(m, k, a);
                              });
}

Value TDrausbActiveX::Call(const Member& m, automation::CallKind kind, const std::vector<Value>& args) {
  dra::clients::TDrausbControl& c = *control_;
  const bool put = kind == automation::kPropertyPut;
  auto array = [&](void (dra::clients::TDrausbControl::*get)(dra::Variant*)) {
    dra::Variant v;
    (c.*get)(&v);
    return Value::Array(std::move(v));
  };
  switch (m.dispid) {
    case 2: return Value::Int32(c.Open());
    case 3: return Value::Int32(c.Start());
    case 4: c.Stop(); return {};
    case 5: return Value::Int32(c.Veltrim());
    case 6: c.ResetStatistics(); return {};
    case 7: return Value::Int32(c.LoadConfig(args[0].s));
    case 12: return Value::Int32(c.OpenIndex(static_cast<int>(args[0].i)));
    case kDispidAboutBox: return {};
    case 15:
      if (put) c.OperationComplete = static_cast<int>(args[0].i);
      return put ? Value{} : Value::Int32(c.OperationComplete);
    case 10:
      if (put) c.SetEnergyOfBeam(args[0].d);
      return put ? Value{} : Value::Double(c.GetEnergyOfBeam());
    case 16:
      if (put) c.OperationError = static_cast<int>(args[0].i);
      return put ? Value{} : Value::Int32(c.OperationError);
    case 17: return Value::Bool(c.Running());
    case 18:
      if (put) c.NewFrame = args[0].i != 0;
      return put ? Value{} : Value::Bool(c.NewFrame);
    case 19:
      if (put) c.HoldNewFrame = args[0].i != 0;
      return put ? Value{} : Value::Bool(c.HoldNewFrame);
    case 20: return Value::Int32(c.FrameWidth());
    case 21: return Value::Int32(c.FrameHeight());
    case 22: return Value::Int16(static_cast<std::int16_t>(c.FrameTime().Month));
    case 23: return Value::Int16(static_cast<std::int16_t>(c.FrameTime().Day));
    case 24: return Value::Int16(static_cast<std::int16_t>(c.FrameTime().Year));
    case 25: return Value::Int16(static_cast<std::int16_t>(c.FrameTime().Hour));
    case 26: return Value::Int16(static_cast<std::int16_t>(c.FrameTime().Minute));
    case 27: return Value::Int16(static_cast<std::int16_t>(c.FrameTime().Second));
    case 28: return Value::Int16(static_cast<std::int16_t>(c.FrameTime().Milliseconds));
    case 29: return Value::Int32(c.FrameNumber());
    case 30: return Value::Double(c.CursorX());
    case 31: return Value::Double(c.CursorY());
    case 32: return Value::Double(c.CursorZ());
    case 33: return Value::Double(c.CrosshairX());
    case 34: return Value::Double(c.CrosshairY());
    case 35: return Value::Double(c.CrosshairZ());
    case 36: return Value::Double(c.CursorDelta());
    case 112: return array(&dra::clients::TDrausbControl::GetFrameData);
    case 113: return array(&dra::clients::TDrausbControl::GetFrameBitmap);
    case 115: return array(&dra::clients::TDrausbControl::GetResults);
    case 116: return array(&dra::clients::TDrausbControl::GetStatistics);
    case 117: return array(&dra::clients::TDrausbControl::GetPassFail);
    case 1: return Value::Double(c.PixelHScale());
    case 8: return Value::Double(c.PixelVScale());
    case 9: return Value::Int32(c.PassFailFlag());
    case 11: {
      // With no instance running the caller's value stays as it was: empty.
      dra::Variant v;
      c.GetAppInfo(&v);
      return Value::Array(std::move(v));
    }
    default: {
      const int k = dra::clients::ResultIndex(m.name);
      if (k >= 0) return Value::Double(c.Result(k));
      throw std::runtime_error("member " + m.name + " has no implementation");
    }
  }
}

}  // namespace dra::drausbx
