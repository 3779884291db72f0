#!/usr/bin/env python3
"""Writes furnace-line.json, the demo's sample matrix: 240 temperature sensors
along a furnace line, read hourly for 15 days (360 columns).

Three events stand out and let a check find known cells in a picture of it:
sensors T-061..T-100 saturate at the top of their range (120 °C) during
hours 201..260 (an overheating); sensors T-211..T-230 read the hall's 15 °C
during hours 301..330, while their section of the line is stopped for a
repair (the lowest reading); and sensors T-171..T-200 were offline during
hours 41..100: those readings are missing (null), not a temperature.
Everything else stays strictly between 15 and 120 °C.
"""
import json
import math
import random

ROWS, COLS = 240, 360
HOT = (range(60, 100), range(200, 260))
COLD = (range(210, 230), range(300, 330))
OFFLINE = (range(170, 200), range(40, 100))

random.seed(20261223)
zones = [(38, 4), (52, 6), (71, 9), (86, 7), (64, 5), (45, 3)]  # (mean, daily swing) per 40 sensors
values = []
for r in range(ROWS):
    mean, swing = zones[r // 40]
    offset = random.uniform(-4, 4) + 6 * math.sin(r / 13.0)
    row = []
    for c in range(COLS):
        day = math.sin(2 * math.pi * ((c % 24) - 8) / 24)
        drift = 3 * math.sin(2 * math.pi * c / 180 + r / 40)
        v = mean + offset + swing * day + drift + random.gauss(0, 1.5)
        v = min(max(v, 16.0), 112.0)
        if r in HOT[0] and c in HOT[1]:
            v = 120.0
        if r in COLD[0] and c in COLD[1]:
            v = 15.0
        row.append(None if r in OFFLINE[0] and c in OFFLINE[1] else round(v, 1))
    values.append(row)

matrix = {
    "title": "Furnace line temperatures",
    "description": "240 sensors along the line, hourly readings over 15 days",
    "unit": "°C",
    "rowTitle": "Sensor",
    "columnTitle": "Hour",
    "valueTitle": "Temperature",
    "rowAxis": "Sensor (T-001 at the line's entry)",
    "columnAxis": "Time of reading (day, hh:mm)",
    "rows": ["T-%03d" % (r + 1) for r in range(ROWS)],
    "columns": ["Day %d %02d:00" % (c // 24 + 1, c % 24) for c in range(COLS)],
    "values": values,
}
with open("furnace-line.json", "w", encoding="utf-8") as out:
    json.dump(matrix, out, ensure_ascii=False, separators=(",", ":"))
    out.write("\n")
