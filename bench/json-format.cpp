// json-format [MB] [rounds]: formats a compact JSON body of MB megabytes
// (100 unless given) as "Show formatted JSON" does, side by side with
// loading the same bytes into the main window's document pane and with
// `jq . FILE > /dev/null` (when jq is installed), in interleaved rounds (7
// unless given). Prints the median (min-max) of each and the ratios; the
// pane then also loads the formatted text, as it does when it shows it.
#include "bench/BenchWindow.h"
#include "body/JsonFormat.h"
#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Size bytes of one compact JSON array of small objects.
std::string MakeJson(int64_t Size) {
    std::string Text = "[";
    for (int64_t I = 0; static_cast<int64_t>(Text.size()) < Size - 200; ++I) {
        if (I > 0) Text += ',';
        Text += "{\"id\":" + std::to_string(I) + ",\"name\":\"item \\\"" + std::to_string(I % 977) +
                "\\\"\",\"tags\":[\"alpha\",\"beta\",\"caf\xc3\xa9\"],\"price\":12.50,"
                "\"ratio\":-0.25e-3,\"nested\":{\"ok\":true,\"none\":null,\"list\":[]}}";
    }
    return Text + "]";
}

void Print(const char* Name, const bench::Samples& S) {
    std::printf("%-34s %7.3f s (%.3f-%.3f)\n", Name, S.Median(), S.Min(), S.Max());
}

} // namespace

int main(int argc, char** argv) {
    bench::WindowApplication Qt(argc, argv);
    const int MB = argc > 1 ? std::atoi(argv[1]) : 100;
    const int Rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (MB <= 0 || Rounds <= 0) {
        std::fprintf(stderr, "usage: json-format [MB] [rounds]\n");
        return 2;
    }

    // The window keeps its settings file in the folder, the body goes there
    // for jq.
    bench::ShownWindow Window;
    const std::string Json = MakeJson(int64_t{MB} << 20);
    const std::string File = Window.Folder.path().toStdString() + "/body.json";
    std::ofstream(File, std::ios::binary) << Json;
    const bool HaveJq = std::system("command -v jq > /dev/null 2>&1") == 0;

    bench::Samples Load, LoadFormatted, Format, Jq;
    int64_t FormattedSize = 0;
    for (int R = 0; R < Rounds; ++R) {
        {
            auto Body = std::make_unique<TMemoryStream>();
            Body->Write(Json);
            Load.Add(Window.LoadShown(std::move(Body)));
        }
        {
            TMemoryStream Out;
            const bench::Stopwatch Start;
            if (!FormatJson(Json, Out)) {
                std::fprintf(stderr, "json-format: the sample is not JSON\n");
                return 1;
            }
            Format.Add(Start.WallSeconds());
            FormattedSize = Out.Size();
            auto Body = std::make_unique<TMemoryStream>(std::move(Out));
            LoadFormatted.Add(Window.LoadShown(std::move(Body)));
        }
        if (HaveJq) {
            const bench::Stopwatch Start;
            if (std::system(("jq . '" + File + "' > /dev/null").c_str()) != 0) return 1;
            Jq.Add(Start.WallSeconds());
        }
    }

    std::printf("JSON of %.1f MB, formatted %.1f MB, %d interleaved rounds\n",
                static_cast<double>(Json.size()) / (1 << 20),
                static_cast<double>(FormattedSize) / (1 << 20), Rounds);
    Print("pane load of the same bytes", Load);
    Print("pane load of the formatted text", LoadFormatted);
    Print("Show formatted JSON (formatter)", Format);
    if (HaveJq) Print("jq . FILE > /dev/null", Jq);
    std::printf("formatter / pane load of the formatted text: %.2fx\n",
                Format.Median() / LoadFormatted.Median());
    if (HaveJq) std::printf("formatter / jq: %.2fx\n", Format.Median() / Jq.Median());
    std::printf("peak RSS %ld MB\n", bench::MaxRssMB());
    return 0;
}
