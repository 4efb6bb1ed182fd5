// The product's logo in a small rounded square, as every screen shows it.
import type { CSSProperties } from 'react';
import logoUrl from '../assets/kavri_logo.png';
import { ProductInfo } from './productInfo';

export interface BrandBadgeProps {
  size?: number;
  className?: string;
  title?: string;
  style?: CSSProperties;
}

/** Corner radius for a badge edge: 22 % of it, never under 4 pixels. */
export function brandBadgeRadius(size: number): number {
  return Math.max(4, Math.round(size * 0.22));
}

export function BrandBadge({ size = 20, className = '', title = ProductInfo.productName, style }: BrandBadgeProps) {
  return (
    <span
      className={className ? `kavri-brand-badge ${className}` : 'kavri-brand-badge'}
      title={title}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        width: size,
        height: size,
        minWidth: size,
        minHeight: size,
        borderRadius: brandBadgeRadius(size),
        overflow: 'hidden',
        background: '#040711',
        boxShadow: '0 1px 3px rgba(0, 0, 0, 0.25), 0 0 0 1px rgba(99, 102, 241, 0.25)',
        flexShrink: 0,
        verticalAlign: 'middle',
        ...style,
      }}
    >
      <img src={logoUrl} alt={title} style={{ width: '100%', height: '100%', objectFit: 'cover', display: 'block' }} />
    </span>
  );
}
