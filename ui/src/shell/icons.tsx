// The page's icons: lucide icons with the sizes and strokes every screen
// starts from. A caller's own size, strokeWidth or other props win.
import type { LucideIcon, LucideProps } from 'lucide-react';
import {
  Activity,
  ArrowUp,
  ChartColumn,
  Check,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  CircleCheck,
  Copy,
  Cpu,
  Download,
  ExternalLink,
  EyeOff,
  FileCheck,
  FileCode,
  FileSpreadsheet,
  FileText,
  Image,
  Maximize2,
  MessageSquare,
  Minimize2,
  Moon,
  Palette,
  Paperclip,
  PenLine,
  Plus,
  Search,
  Settings,
  ShieldCheck,
  SlidersVertical,
  Sparkles,
  Square,
  Sun,
  Trash,
  TriangleAlert,
  X,
  Zap,
} from 'lucide-react';

export type IconProps = LucideProps;

function withDefaults(Icon: LucideIcon, size: number, strokeWidth: number, name: string) {
  function Wrapped(props: IconProps) {
    return <Icon size={size} strokeWidth={strokeWidth} {...props} />;
  }
  Wrapped.displayName = name;
  return Wrapped;
}

export const MessageSquareIcon = withDefaults(MessageSquare, 16, 1.75, 'MessageSquareIcon');
export const FileTextIcon = withDefaults(FileText, 16, 1.75, 'FileTextIcon');
export const FileSpreadsheetIcon = withDefaults(FileSpreadsheet, 16, 1.75, 'FileSpreadsheetIcon');
export const FileCodeIcon = withDefaults(FileCode, 16, 1.75, 'FileCodeIcon');
export const SettingsIcon = withDefaults(Settings, 16, 1.75, 'SettingsIcon');
export const PlusIcon = withDefaults(Plus, 16, 2, 'PlusIcon');
export const SearchIcon = withDefaults(Search, 15, 1.75, 'SearchIcon');
export const FileCheckIcon = withDefaults(FileCheck, 16, 1.75, 'FileCheckIcon');
export const ArrowUpIcon = withDefaults(ArrowUp, 16, 2.2, 'ArrowUpIcon');
export const PaperclipIcon = withDefaults(Paperclip, 15, 1.75, 'PaperclipIcon');
export const ImageIcon = withDefaults(Image, 15, 1.75, 'ImageIcon');
export const TrashIcon = withDefaults(Trash, 14, 1.75, 'TrashIcon');
export const PenLineIcon = withDefaults(PenLine, 14, 1.75, 'PenLineIcon');
export const XIcon = withDefaults(X, 16, 1.75, 'XIcon');
export const DownloadIcon = withDefaults(Download, 15, 1.75, 'DownloadIcon');
export const SparklesIcon = withDefaults(Sparkles, 16, 1.75, 'SparklesIcon');
export const PaletteIcon = withDefaults(Palette, 15, 1.75, 'PaletteIcon');
export const SunIcon = withDefaults(Sun, 16, 1.75, 'SunIcon');
export const EyeOffIcon = withDefaults(EyeOff, 16, 1.75, 'EyeOffIcon');
export const CopyIcon = withDefaults(Copy, 14, 1.75, 'CopyIcon');
export const CheckIcon = withDefaults(Check, 14, 2, 'CheckIcon');
export const SquareIcon = withDefaults(Square, 14, 2, 'SquareIcon');
export const ExternalLinkIcon = withDefaults(ExternalLink, 12, 1.75, 'ExternalLinkIcon');
export const ChevronLeftIcon = withDefaults(ChevronLeft, 16, 1.75, 'ChevronLeftIcon');
export const ChevronRightIcon = withDefaults(ChevronRight, 16, 1.75, 'ChevronRightIcon');
export const ChevronDownIcon = withDefaults(ChevronDown, 16, 1.75, 'ChevronDownIcon');
export const Maximize2Icon = withDefaults(Maximize2, 15, 1.75, 'Maximize2Icon');
export const Minimize2Icon = withDefaults(Minimize2, 15, 1.75, 'Minimize2Icon');
export const CircleCheckIcon = withDefaults(CircleCheck, 14, 2, 'CircleCheckIcon');
export const TriangleAlertIcon = withDefaults(TriangleAlert, 16, 1.75, 'TriangleAlertIcon');
export const ZapIcon = withDefaults(Zap, 15, 1.75, 'ZapIcon');
export const CpuIcon = withDefaults(Cpu, 15, 1.75, 'CpuIcon');
export const ShieldCheckIcon = withDefaults(ShieldCheck, 16, 1.75, 'ShieldCheckIcon');
export const ActivityIcon = withDefaults(Activity, 16, 1.75, 'ActivityIcon');
export const SlidersVerticalIcon = withDefaults(SlidersVertical, 16, 1.75, 'SlidersVerticalIcon');
export const ChartColumnIcon = withDefaults(ChartColumn, 16, 1.75, 'ChartColumnIcon');
export const MoonIcon = withDefaults(Moon, 16, 1.75, 'MoonIcon');
