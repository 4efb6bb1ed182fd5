// The hardware panel's six cards for the reports a daemon may send, including
// figures at the edges of the verdict and values of the wrong type.
import { describe, expect, it } from 'vitest';
import { readHardwareReport } from '../daemon';
import { hardwareCards, HIGH_CAPACITY_VERDICT, QUANTIZED_VERDICT } from './hardwareFigures';

type Cards = [gpu: string, cuda: string, vram: string, cpu: string, ram: string, verdict: string];

const NOTHING: Cards = [
  'CPU Only (Integrated Graphics)',
  'CPU Mode (DirectML/Native)',
  'Shared System Memory',
  'Host CPU',
  'Host Memory',
  QUANTIZED_VERDICT,
];

const values = (report: unknown) => hardwareCards(report).map((c) => c.value);

describe('hardware cards', () => {
  const cases: { name: string; hardware?: Record<string, unknown>; gpu?: Record<string, unknown>; expected: Cards }[] = [
    {
      name: 'a workstation with a verified CUDA card',
      hardware: {
        gpu_model: 'NVIDIA RTX 4070',
        has_nvidia_gpu: true,
        dedicated_vram_gb: 12,
        cuda_runtime_version: '12.4',
        actual_cuda_computation_verified: true,
        cpu_model: 'Example CPU 3.2GHz, 8 cores',
        logical_cores: 16,
        system_ram_total_gb: 31.66,
        system_ram_available_gb: 20.25,
      },
      gpu: { free_vram_gb: 9.5 },
      expected: [
        'NVIDIA RTX 4070',
        'CUDA 12.4 (Verified)',
        '12.0 GB (9.5 GB free)',
        'Example CPU 3.2GHz (16 Cores)',
        '31.7 GB (20.3 GB free)',
        HIGH_CAPACITY_VERDICT,
      ],
    },
    {
      name: '7.96 GB shows as 8.0 but is not enough',
      hardware: { dedicated_vram_gb: 7.96, cuda_runtime_version: '11.8' },
      expected: ['NVIDIA GPU Detected', 'CUDA 11.8 (Available)', '8.0 GB (Available)', 'Host CPU', 'Host Memory', QUANTIZED_VERDICT],
    },
    {
      name: 'exactly 8 GB is enough',
      hardware: { dedicated_vram_gb: 8 },
      expected: ['NVIDIA GPU Detected', NOTHING[1], '8.0 GB (Available)', 'Host CPU', 'Host Memory', HIGH_CAPACITY_VERDICT],
    },
    {
      name: 'zero VRAM, no NVIDIA, no model name',
      hardware: { dedicated_vram_gb: 0, has_nvidia_gpu: false },
      expected: NOTHING,
    },
    {
      name: '4 GB without the NVIDIA flag still counts as an NVIDIA card',
      hardware: { dedicated_vram_gb: 4, has_nvidia_gpu: false },
      expected: ['NVIDIA GPU Detected', NOTHING[1], '4.0 GB (Available)', 'Host CPU', 'Host Memory', QUANTIZED_VERDICT],
    },
    {
      name: 'the NVIDIA flag alone',
      hardware: { has_nvidia_gpu: true },
      expected: ['NVIDIA GPU Detected', ...NOTHING.slice(1)] as Cards,
    },
    {
      name: 'zero free VRAM reads Available and zero cores read 1',
      hardware: { dedicated_vram_gb: 6, cpu_model: 'Plain CPU', logical_cores: 0, system_ram_total_gb: 16 },
      gpu: { free_vram_gb: 0 },
      expected: ['NVIDIA GPU Detected', NOTHING[1], '6.0 GB (Available)', 'Plain CPU (1 Cores)', '16.0 GB (Dynamic)', QUANTIZED_VERDICT],
    },
    {
      name: 'empty texts count as absent',
      hardware: { gpu_model: '', cpu_model: '', cuda_runtime_version: '' },
      expected: NOTHING,
    },
    { name: 'a reply without hardware', expected: NOTHING },
  ];

  it.each(cases)('$name', ({ hardware, gpu, expected }) => {
    const report: Record<string, unknown> = {};
    if (hardware) report.hardware = hardware;
    if (gpu) report.gpu = gpu;
    expect(values(report)).toEqual(expected);
    // The same report as it comes through the daemon client's reader.
    expect(values(readHardwareReport(report))).toEqual(expected);
  });

  it('labels the cards in order and colours only the verdict', () => {
    const cards = hardwareCards({});
    expect(cards.map((c) => c.label)).toEqual([
      'GPU Acceleration',
      'CUDA Runtime',
      'Dedicated VRAM',
      'Host Processor',
      'System RAM',
      'Model Compatibility',
    ]);
    expect(cards.map((c) => c.success)).toEqual([false, false, false, false, false, true]);
  });
});

describe('values of the wrong type', () => {
  const garbage: [string, unknown][] = [
    ['a null report', null],
    ['a text report', 'hello'],
    ['hardware as an array', { hardware: [1, 2], gpu: 'x' }],
    ['hardware as null', { hardware: null, gpu: null }],
    [
      'every field of the wrong type',
      {
        hardware: {
          gpu_model: 42,
          has_nvidia_gpu: 'yes',
          dedicated_vram_gb: '12',
          cuda_runtime_version: { v: 12 },
          actual_cuda_computation_verified: 'true',
          cpu_model: ['Example CPU'],
          logical_cores: '16',
          system_ram_total_gb: Number.NaN,
          system_ram_available_gb: Infinity,
        },
        gpu: { free_vram_gb: '9' },
      },
    ],
  ];
  it.each(garbage)('%s shows the texts for absent values', (_name, report) => {
    expect(values(report)).toEqual(NOTHING);
  });

  it('keeps the good values beside the bad ones', () => {
    const report = { hardware: { dedicated_vram_gb: 10, system_ram_total_gb: '32', cpu_model: 'Example CPU', logical_cores: 'many' } };
    expect(values(report)).toEqual([
      'NVIDIA GPU Detected',
      'CPU Mode (DirectML/Native)',
      '10.0 GB (Available)',
      'Example CPU (1 Cores)',
      'Host Memory',
      HIGH_CAPACITY_VERDICT,
    ]);
  });
});
