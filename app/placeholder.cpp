// Keeps the converter library non-empty until its modules land.
namespace corvane_detail { int app_placeholder = 0; }
