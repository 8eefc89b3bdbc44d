// Keeps the support library non-empty in tiers where no support file applies.
namespace qv::test { void SupportLibraryAnchor() {} }
