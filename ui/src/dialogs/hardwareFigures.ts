// The six cards of the hardware panel, worked out from the daemon's report.
// A value counts only when it is present and of the type the report promises
// (a non-empty text, a number other than 0, or true); anything else, a
// value of the wrong type included, reads as absent and shows that card's
// text for a missing value, so no report can blank the panel.
import { isRecordObject } from '../daemon';
import { finiteNumber, oneDecimal } from './figures';

export interface HardwareCard {
  label: string;
  value: string;
  /** The verdict card's value is drawn in green. */
  success: boolean;
}

export const HIGH_CAPACITY_VERDICT = 'High-Capacity Neural Models Ready';
export const QUANTIZED_VERDICT = 'Quantized CPU/Edge Models Ready';

function presentText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function presentNumber(value: unknown): number | undefined {
  const n = finiteNumber(value);
  return n !== undefined && n !== 0 ? n : undefined;
}

function section(report: unknown, key: string): Record<string, unknown> {
  const value = isRecordObject(report) ? report[key] : undefined;
  return isRecordObject(value) ? value : {};
}

/** The six cards, in the order the panel shows them. */
export function hardwareCards(report: unknown): HardwareCard[] {
  const hw = section(report, 'hardware');
  const gpu = section(report, 'gpu');

  const gpuModel = presentText(hw.gpu_model);
  const vram = presentNumber(hw.dedicated_vram_gb);
  const freeVram = presentNumber(gpu.free_vram_gb);
  const cuda = presentText(hw.cuda_runtime_version);
  const cpuModel = presentText(hw.cpu_model);
  const cores = presentNumber(hw.logical_cores);
  const ramTotal = presentNumber(hw.system_ram_total_gb);
  const ramFree = presentNumber(hw.system_ram_available_gb);

  let gpuValue = 'CPU Only (Integrated Graphics)';
  if (gpuModel) gpuValue = gpuModel;
  else if (hw.has_nvidia_gpu === true || (vram !== undefined && vram > 0)) gpuValue = 'NVIDIA GPU Detected';

  const cudaValue = cuda
    ? `CUDA ${cuda} (${hw.actual_cuda_computation_verified === true ? 'Verified' : 'Available'})`
    : 'CPU Mode (DirectML/Native)';

  const vramValue =
    vram !== undefined
      ? `${oneDecimal(vram)} GB (${freeVram !== undefined ? `${oneDecimal(freeVram)} GB free` : 'Available'})`
      : 'Shared System Memory';

  const cpuValue = cpuModel ? `${cpuModel.split(',')[0]} (${cores ?? 1} Cores)` : 'Host CPU';

  const ramValue =
    ramTotal !== undefined
      ? `${oneDecimal(ramTotal)} GB (${ramFree !== undefined ? `${oneDecimal(ramFree)} GB free` : 'Dynamic'})`
      : 'Host Memory';

  // The raw figure decides, not the one shown: 7.96 GB shows as 8.0 but is not 8.
  const verdict = vram !== undefined && vram >= 8 ? HIGH_CAPACITY_VERDICT : QUANTIZED_VERDICT;

  return [
    { label: 'GPU Acceleration', value: gpuValue, success: false },
    { label: 'CUDA Runtime', value: cudaValue, success: false },
    { label: 'Dedicated VRAM', value: vramValue, success: false },
    { label: 'Host Processor', value: cpuValue, success: false },
    { label: 'System RAM', value: ramValue, success: false },
    { label: 'Model Compatibility', value: verdict, success: true },
  ];
}
