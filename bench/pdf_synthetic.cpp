// The yardstick for choosing how to write PDF: a synthetic listing of 20,000 pages of 88
// lines by 132 columns, about one word in six bold, given straight to the PDF back-end.
//   pdf_synthetic OUTPUT.pdf [THREADS]     THREADS: compressing threads beside this one (0: one
//                                          thread, as the issue measured; default: as a run)
// Prints the seconds, the peak memory and the size.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "listing/pdf_backend.h"
#include "settings/session.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pdf_synthetic OUTPUT.pdf [THREADS]\n");
    return 2;
  }
  Options().PaperChoice = PaperFit;
  const auto start = std::chrono::steady_clock::now();
  const std::unique_ptr<ListingBackend> pdf = MakePdfBackend(argc > 2 ? std::atoi(argv[2]) : -1);
  DocumentInfo info{};
  info.Title = "SYNTHETIC.PAS";
  info.DateText = "08/04/90";
  info.Year = 1990, info.Month = 8, info.Day = 4;
  info.Cpi = 16, info.LinesPerInch = 8, info.LinesPerPage = 88, info.CharsPerLine = 132;
  info.PageBreaksHeaders = true;
  if (!pdf->Begin(info, argv[1])) {
    std::perror(argv[1]);
    return 1;
  }
  static const char* const Words[] = {"BEGIN", "Count", "x",      "WriteLn", "Value",  "Table",
                                      "END",   "IF",    "Result", "Index",   "Buffer", "THEN"};
  uint32_t state = 1;
  std::vector<LineSpan> spans;
  std::string line;
  for (int page = 1; page <= 20000; ++page) {
    pdf->StartPage(static_cast<uint16_t>(page));
    for (int row = 0; row < 88; ++row) {
      line.clear();
      spans.clear();
      while (line.size() < 120) {
        state = state * 1103515245u + 12345u;
        const char* w = Words[(state >> 16) % 12];
        const bool bold = (state >> 8) % 6 == 0;
        if (bold)
          spans.push_back({static_cast<uint16_t>(line.size()),
                           static_cast<uint16_t>(std::string(w).size()), SpanBold, 0});
        line += w;
        line += ' ';
      }
      line.resize(132, ' ');
      pdf->PutLine(PageLine{line, spans.data(), spans.size(), LineRole::Source, false, row + 1,
                            "SYNTHETIC.PAS"});
    }
    pdf->EndPage();
  }
  if (!pdf->End()) {
    std::perror(argv[1]);
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  struct stat st {};
  stat(argv[1], &st);
  std::printf("%.2f s, peak %.0f MB, %.1f MB\n", seconds, usage.ru_maxrss / 1024.0,
              st.st_size / 1e6);
  return 0;
}
