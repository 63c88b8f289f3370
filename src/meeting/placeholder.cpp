// Placeholder until the module's first sources land; delete it then.
namespace velmora::meeting {}
