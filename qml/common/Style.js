.import Halvora 1.0 as HV

// A font style is kept apart from any text item, so one style object can be shared by
// every text of a kind; the base size is read when the style is applied, not when it is made.
function FontStyle(size, sizeType, weight, props) {
    if (!(this instanceof FontStyle))
        return new FontStyle(size, sizeType, weight, props);
    this.size = size;
    this.sizeType = sizeType;
    this.weight = weight;
    this.props = props;
}

FontStyle.NoSize = 0;
FontStyle.PxSize = 1;
FontStyle.PtSize = 2;
FontStyle.RelSize = 3;

FontStyle.prototype.apply = function (font) {
    var baseSize = HV.HVAPI.config.fontBaseSize;
    switch (this.sizeType) {
    case FontStyle.PxSize:
        font.pixelSize = this.size;
        break;
    case FontStyle.PtSize:
        font.pointSize = this.size;
        break;
    case FontStyle.RelSize:
        font.pointSize = baseSize * this.size;
        break;
    default:
        break;
    }
    if (this.weight)
        font.weight = this.weight;
    if (this.props) {
        for (var key in this.props)
            font[key] = this.props[key];
    }
};

function TextStyle(color, font) {
    if (!(this instanceof TextStyle))
        return new TextStyle(color, font);
    this.color = color;
    this.font = font;
}

TextStyle.prototype.apply = function (textItem) {
    if (this.color)
        textItem.color = this.color;
    if (this.font)
        this.font.apply(textItem.font);
};
