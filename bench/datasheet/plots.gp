# SPDX-License-Identifier: MIT
# The datasheet's plots from karven-datasheet's data:
#   gnuplot -e "dir='DIR'" plots.gp     reads DIR/*.dat, writes DIR/datasheet-*.png
if (!exists("dir")) dir = "."
set terminal pngcairo size 800,450 font "sans,10"
set datafile separator "\t"
set ylabel "detected (%)"
set yrange [-2:102]
set grid
set autoscale xfix
set key bottom center
set style data linespoints

plot_rates(name, xlabel) = sprintf("set output '%s/datasheet-%s.png'; set xlabel '%s'; plot '%s/%s.dat' using 1:2 title 'karven (library verdicts)' pt 7 ps 0.5 lw 1.5, '' using 1:4 title 'karven confirmed' pt 9 ps 0.5 lw 1.5, '' using 1:3 title 'spandsp' pt 5 ps 0.5 lw 1.5", dir, name, xlabel, dir, name)

set title "Frequency tolerance: keys 1, 5, 9, D, both tones offset"
eval plot_rates("frequency", "frequency offset (%)")
set title "Dynamic range: both tones at the same level"
eval plot_rates("level", "level per tone (dBm0)")
set title "White noise: 100 ms keys at -10 dBm0 per tone"
eval plot_rates("noise", "S/N (dB)")
set title "Tone duration, random alignment"
eval plot_rates("duration", "tone duration (ms)")
