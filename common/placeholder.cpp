// Keeps the support library non-empty until its modules land.
namespace corvane_detail { int placeholder = 0; }
